#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace ov {
namespace {

// flock(2) refused by the file system itself, as opposed to a busy lock or a real failure.
bool flockUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL; }

bool busy(int err) { return err == EWOULDBLOCK || err == EAGAIN || err == EACCES; }

// One attempt at the lock: 0 when taken, else the errno value. wait blocks until it is free.
int lockOnce(int fd, bool record, bool wait) {
    for (;;) {
        int rc;
        if (record) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
            rc = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl);
        } else {
            rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        }
        if (rc == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Tries again and again without blocking until the lock is taken or limit has passed: a blocking
// wait cannot be cut short. The pause between tries grows to a fifth of a second, which is all a
// holder that lets go waits for its successor.
int lockWithin(int fd, bool record, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    std::chrono::milliseconds pause{5};
    for (;;) {
        const int err = lockOnce(fd, record, false);
        if (err == 0 || !busy(err)) return err;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return ETIMEDOUT;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
}

}  // namespace

Result<FileLock> FileLock::acquire(std::string path, std::function<void()> onWait,
                                   std::chrono::milliseconds limit) {
    FileLock lock;
    lock.path_ = std::move(path);
    lock.onWait_ = std::move(onWait);
    lock.limit_ = limit;
    if (Error e = lock.reacquire()) return e;
    return lock;
}

Error FileLock::reacquire() {
    if (held()) return {};
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return errnoError("open", path_, errno);
    bool record = false;
    int err = lockOnce(fd.get(), record, false);
    if (err != 0 && flockUnsupported(err)) {
        record = true;
        err = lockOnce(fd.get(), record, false);
    }
    if (err != 0 && busy(err)) {
        if (onWait_) onWait_();
        err = limit_ == kWaitForever ? lockOnce(fd.get(), record, true)
                                     : lockWithin(fd.get(), record, limit_);
    }
    if (err != 0) return errnoError("lock", path_, err);
    fd_ = std::move(fd);
    return {};
}

}  // namespace ov
