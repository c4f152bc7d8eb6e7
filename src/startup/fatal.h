// The one way the launcher stops on a failure, and the text a failed release query shows.
#pragma once

#include <string>

#include "core/error.h"

namespace ov {

// Message on standard error, "ERROR " and the message in the log once the log file is open,
// then pauseExit(1).
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// In console mode waits for Enter (unless ORRIN_VALE_LAUNCHER_NOPAUSE is set), then ends the
// process with code at once.
[[noreturn]] void pauseExit(int code);
// What to tell the player about a failed release query.
std::string githubHint(const Error& err, const std::string& token);

}  // namespace ov
