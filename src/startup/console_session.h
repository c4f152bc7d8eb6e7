// The console session: the same check, update and start as the window, without a window.
#pragma once

#include "core/launcher_env.h"

namespace ov {

// Returns once the game is running, or when a game started from this folder already runs;
// every failure ends the process through fatal, and a launcher update may end it by restarting
// into the new launcher.
void runHeadless(const launcherEnv& env);

}  // namespace ov
