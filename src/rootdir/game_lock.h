// Whether the game runs, and a lock that lets only one game run at a time from a root folder.
//
// The launcher that starts the game holds ".game.lock" and hands the locked descriptor on to the
// game (every other descriptor is closed in the game). The kernel drops the lock when the last
// holder of that descriptor ends: when the game exits, is killed, or the machine restarts. So no
// stale marker can block updates, and the launcher that started the game may end long before
// it. While a game holds the lock, no launcher changes the game folder or starts a second copy.
//
// A game, or a wrapper script around it, may close the descriptors it inherited (daemonising code
// and many wrappers do) and so let go of the lock while it runs. So the lock file also names the
// game: the pid of the process the launcher started and that process's start time. The lock
// counts as a game's as long as that process lives and is the game: it runs an executable from
// the game folder (the game, or a wrapper that exec'd it) or has the recorded start time (the
// very process started, such as a wrapper script under its interpreter). A pid the system has
// since given to another program is neither, so a game that ended never blocks an update.
#pragma once

#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace ov {

// Logged and shown when a game started from this root folder still runs.
inline constexpr const char* kGameAlreadyRunning = "Orrin Vale is already running";

class GameLock {
  public:
    GameLock() = default;
    GameLock(GameLock&&) = default;
    GameLock& operator=(GameLock&&) = default;

    // Tries the lock once, without waiting; when it is free but the game the lock file names
    // still runs, lets go of it again (held() is then false). Fails when the lock file cannot be
    // opened or the file system has no flock(2): "lock <path>: reason".
    static Result<GameLock> claim(const std::string& root);

    bool held() const { return static_cast<bool>(fd_); }
    // The locked descriptor, for the game to inherit; -1 when not held.
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Why no game may start while this is not held: kGameAlreadyRunning; or, when another
    // launcher holds the lock (about to start the game, or stuck in an update), that launcher
    // named and what to do.
    std::string busyText() const;
    // Records the game in the lock file: "game pid <n> since <time> UTC" and, where the system
    // tells it, "started <start time>" on a line of its own. Read by claim, and by people.
    void recordGame(long pid) const;
    // Lets go of this process's hold. A game that inherited the descriptor keeps the lock.
    void release() { fd_.reset(); }

  private:
    std::string path_;
    std::string launcher_;  // not held: the launcher holding it ("process 12 since …"), or ""
    UniqueFd fd_;
};

}  // namespace ov
