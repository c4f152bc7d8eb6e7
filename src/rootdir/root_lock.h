// One launcher at a time changes its root folder. A player who double-clicks twice gets two
// launchers on the same folder; without turns, one would clean up or resume what the other is
// still writing. So every step that changes the folder (the game, the downloads, scratch folders,
// the staged launcher and the swap) runs under an advisory lock on ".launcher.lock" there, and
// reads the folder's state again once it holds it: the other launcher has usually done the work.
//
// A lock that cannot be had for any other reason (the lock file is a folder, the root folder is
// read-only) is an error, and the caller then changes nothing: without the lock, a second
// launcher could swap the game while this one writes it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/file_lock.h"

namespace ov {

// Logged (and shown by the window) while another launcher holds the lock.
inline constexpr const char* kWaitingForRoot = "Another launcher is updating this folder; waiting";

// Takes the lock of the root folder, waiting while another launcher holds it: then
// kWaitingForRoot is logged, and a second line naming the holder where the lock file tells it,
// and onWait (when set) runs once before the wait with that holder text ("" when unknown). Once
// held, the lock file names this process and the time it took the lock.
//
// The wait ends after limit: a launcher that holds the folder that long is stopped or hung, and
// a player must not wait on it for ever. That failure is "Another launcher (process <n> since
// <time>) has held this folder for <limit> and may be stuck; the game was not updated. Close
// that launcher, or end process <n>, and start again to update."
//
// A symbolic link in place of the lock file is removed and a plain file used. Any other failure
// is returned as "Cannot lock <path>: <reason>. Remove it or fix its permissions; the game was
// not updated." Failures are logged by the caller.
Result<FileLock> lockRootFolder(const std::string& root,
                                const std::function<void(const std::string&)>& onWait = {},
                                std::chrono::milliseconds limit = kWaitForever);

// "Cannot lock <path>: <reason>. Remove it or fix its permissions; the game was not updated.",
// the reason taken from cause without the operation and path the system error starts with.
Error cannotLock(const std::string& path, const Error& cause);

// Writes "<who> <pid> since <UTC time>" (who: "pid" for a launcher, "game pid" for the game;
// time: now) and a line feed, then more (further lines), into the locked file open at fd, for a
// launcher that waits on it to say who holds it. Best effort.
void recordLockHolder(int fd, long pid, const char* who = "pid", const std::string& more = "");
// What recordLockHolder wrote into the lock file at path: "process 123 since 2026-01-02 03:04:05
// UTC", or "" when the file holds nothing readable.
std::string lockHolder(const std::string& path);

}  // namespace ov
