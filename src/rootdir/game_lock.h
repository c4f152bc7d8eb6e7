// Whether the game runs, and a lock that lets only one game run at a time from a root folder.
//
// The launcher that starts the game holds ".game.lock" and hands the locked descriptor on to the
// game (every other descriptor is closed in the game). The kernel drops the lock when the last
// holder of that descriptor ends: when the game exits, is killed, or the machine restarts. So no
// stale marker can block updates, and the launcher that started the game may end long before
// it. While a game holds the lock, no launcher changes the game folder or starts a second copy.
#pragma once

#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace ov {

// Logged and shown when a game started from this root folder still runs.
inline constexpr const char* kGameAlreadyRunning = "Orrin Vale is already running";

class GameLock {
  public:
    enum class State {
        Held,     // this process holds it: no game runs; the game folder may change
        Running,  // a game (or a launcher about to start one) holds it
    };

    GameLock() = default;
    GameLock(GameLock&&) = default;
    GameLock& operator=(GameLock&&) = default;

    // Tries the lock once, without waiting. Fails when the lock file cannot be opened or the
    // file system has no flock(2): "lock <path>: reason".
    static Result<GameLock> claim(const std::string& root);

    State state() const { return fd_ ? State::Held : State::Running; }
    bool held() const { return static_cast<bool>(fd_); }
    // The locked descriptor, for the game to inherit; -1 when not held.
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Records the game's pid in the lock file ("game pid <n> since <time>"), for people and
    // tests that look.
    void recordGame(long pid) const;
    // Lets go of this process's hold. A game that inherited the descriptor keeps the lock.
    void release() { fd_.reset(); }

  private:
    std::string path_;
    UniqueFd fd_;
};

}  // namespace ov
