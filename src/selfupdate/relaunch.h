// Swapping a staged launcher executable into place and starting it. The staged file is
// "<exe>.new"; the executable it replaces is kept as "<exe>.old" until the next swap.
//
// A staged launcher that cannot run here (a text file, a build for another processor, a missing
// library) must never stay in place: the player would be left without a launcher. So the new
// process is watched briefly, and when it cannot be started or dies at once the previous
// launcher is put back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_lock.h"
#include "rootdir/root_names.h"

namespace ov {

// How long a newly started launcher is watched. Dying from a signal, or exiting with 126 or 127
// (what a shell or loader reports for a program that cannot run), within this time means it
// cannot run here; still running after it, or any other exit, counts as started.
inline constexpr std::chrono::milliseconds kStartWatch{2000};

// How relaunchReplaced hands over.
struct RelaunchOptions {
    std::string tag;                // the new launcher's release, named in a failure
    std::vector<std::string> args;  // given to the new launcher after its own path
    std::chrono::milliseconds watch = kStartWatch;
    // The root folder's lock, held by the caller for the swap. It is let go once the files are
    // in place, before the new launcher starts (which takes it for its own start-up), and taken
    // again when the new launcher has to be rolled back.
    FileLock* lock = nullptr;
};

// Moves exe to "<exe>.old", staged to exe (undoing the first move when that fails), makes it
// executable and starts it with options.args only, with this process's environment, working
// folder and output streams, and standard input on /dev/null, then watches it for up to
// options.watch.
//
// Errors of the two moves are the system's, unchanged, and leave the staged file pending. When
// the new launcher cannot be started or dies at once, "<exe>.old" is put back as exe (which
// removes the new file) and the error says so, naming the tag when given: "launcher v1.2.0 did
// not start (fork/exec …: exec format error); the previous launcher is back". On success the new
// launcher runs on and the caller is expected to end its own process.
Error relaunchReplaced(const std::string& exe, const std::string& staged,
                       const RelaunchOptions& options = {});

// The first thing a start does once the log is open: when "<exe>.new" exists, swap it in under
// the root folder's lock (waiting up to lockWait for another launcher that holds it, then looking
// again: that launcher may have applied it already) and hand over to it with args, ending this
// process with exit code 0. Returns when nothing is staged, the lock was not had, or the swap or
// start failed (which is logged, naming the tag in the marker file), so the start goes on with
// the running launcher.
void applyPendingLauncherUpdate(const std::string& exe, const std::vector<std::string>& args = {},
                                std::chrono::milliseconds lockWait = kWaitForever);

}  // namespace ov
