// The one way the launcher stops on a failure.
#pragma once

#include <string>

#include "core/error.h"
#include "core/launcher_env.h"

namespace ov {

// Message on standard error, "ERROR " and the message in the log once the log file is open,
// then pauseExit(env, 1).
[[noreturn]] void fatal(const launcherEnv& env, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// In console mode waits for Enter (unless env.noPause), then ends the process with code at once.
[[noreturn]] void pauseExit(const launcherEnv& env, int code);

}  // namespace ov
