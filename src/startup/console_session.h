// The console session: the same check, update and start as the window, without a window.
#pragma once

#include "core/error.h"
#include "core/file_lock.h"
#include "core/launcher_env.h"
#include "release/download.h"
#include "release/github.h"

namespace ov {

// Returns only once the game is running; every failure ends the process through fatal, and
// a launcher update may end it by restarting into the new launcher.
void runHeadless(const launcherEnv& env);

// The whole update for one release: the game step, then the launcher step. The caller holds the
// root folder's lock (rootLock, which a restart lets go for the new launcher). A restart passes
// env's mode on to the new launcher.
Error applyRelease(const launcherEnv& env, const ghRelease& release, const ProgressFunc& progress,
                   bool restart, FileLock* rootLock);

}  // namespace ov
