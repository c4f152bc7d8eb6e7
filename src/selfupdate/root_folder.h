// One launcher at a time changes its root folder. A player who double-clicks twice gets two
// launchers on the same folder; without turns, one would clean up or resume what the other is
// still writing. So every step that changes the folder (the game, the downloads, scratch folders,
// the staged launcher and the swap) runs under an advisory lock on ".launcher.lock" there, and
// reads the folder's state again once it holds it: the other launcher has usually done the work.
// The lock is never held while the window merely shows the notes or while the game runs.
#pragma once

#include <functional>
#include <string>

#include "core/file_lock.h"
#include "core/launcher_env.h"

namespace ov {

inline constexpr const char* kRootLockName = ".launcher.lock";
// Logged (and shown by the window) while another launcher holds the lock.
inline constexpr const char* kWaitingForRoot = "Another launcher is updating this folder; waiting";

// Takes the lock of the root folder, waiting as long as another launcher holds it: then
// kWaitingForRoot is logged and onWait (when set) runs, once, before the wait. A lock that cannot
// be had at all (a read-only root folder, say) is logged and an empty lock returned: the steps
// that follow fail on their own if they need to write.
FileLock lockRootFolder(const std::string& root, const std::function<void()>& onWait = {});

// The start-up clean-up of what an interrupted run left in the root folder; the caller holds the
// root folder's lock. Every clean-up of that kind belongs here, so it never runs while another
// launcher works: temporary downloads, the game's scratch folders (a game moved aside by a swap
// that a crash cut off is put back), the launcher's unpacking folder and its scratch folders, and
// symbolic links where these folders belong. Failures are logged; none stops the start.
void tidyRootFolder(const launcherEnv& env);

}  // namespace ov
