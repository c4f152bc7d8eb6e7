// Swapping a staged launcher executable into place and starting it. The staged file is
// "<exe>.new"; the executable it replaces is kept as "<exe>.old" until the next swap.
#pragma once

#include <string>

#include "core/error.h"

namespace ov {

// Moves exe to "<exe>.old", staged to exe (undoing the first move when that fails), makes it
// executable and starts it without arguments, with this process's environment, working folder
// and output streams, and standard input on /dev/null. It is not waited for. The error is the
// system's, unchanged; on success the caller is expected to end its own process.
Error relaunchReplaced(const std::string& exe, const std::string& staged);

// The first thing a start does once the log is open: when "<exe>.new" exists, swap it in and
// hand over to it, ending this process with exit code 0. Returns when nothing is staged or the
// swap failed (which is logged), so the start goes on with the running launcher.
void applyPendingLauncherUpdate(const std::string& exe);

}  // namespace ov
