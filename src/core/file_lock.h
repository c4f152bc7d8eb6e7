// An exclusive advisory lock on a file, for processes that must take turns changing a folder.
//
// The lock lives on an open descriptor, so the kernel drops it when the descriptor closes: when
// the holder releases it, ends, or dies. No pid file, nothing stale to clean. The descriptor is
// close-on-exec, so a program started while the lock is held never inherits it.
//
// flock(2) is used where the file system supports it (it excludes two holders in one process
// too); where it does not (some network file systems, on macOS above all), fcntl(2) record
// locks, which exclude other processes only. The lock file itself is kept: removing it while a
// process waits on it would let two holders in at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace ov {

// No limit on the wait for another holder.
inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

class FileLock {
  public:
    FileLock() = default;  // holds nothing
    FileLock(FileLock&&) = default;
    FileLock& operator=(FileLock&&) = default;

    // Opens path (created with mode 0644 when missing; a symbolic link there is refused) and takes
    // the lock, waiting for as long as another holder keeps it, up to limit: past that it fails
    // with "lock <path>: ..." whose errnoValue() is ETIMEDOUT. onWait, when set, runs once, just
    // before a wait that another holder causes; not at all when the lock is free.
    static Result<FileLock> acquire(std::string path, std::function<void()> onWait = {},
                                    std::chrono::milliseconds limit = kWaitForever);

    bool held() const { return static_cast<bool>(fd_); }
    const std::string& path() const { return path_; }
    // The locked descriptor (-1 when nothing is held), for notes on who holds the lock.
    int fd() const { return fd_.get(); }
    // Lets the lock go (closing the descriptor). Holding nothing, it does nothing.
    void release() { fd_.reset(); }
    // Takes the lock again after release(), as acquire did.
    Error reacquire();

  private:
    std::string path_;
    std::function<void()> onWait_;
    std::chrono::milliseconds limit_ = kWaitForever;
    UniqueFd fd_;
};

}  // namespace ov
