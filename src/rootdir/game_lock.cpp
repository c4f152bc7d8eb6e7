#include "rootdir/game_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/log.h"
#include "core/paths.h"
#include "rootdir/root_lock.h"
#include "rootdir/root_names.h"

namespace ov {
namespace {

int openLockFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    struct stat st;
    if (fd < 0 && errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::unlink(path.c_str()) == 0) {
        // Opened without following links; a link there is not ours.
        logf("Removed the symbolic link %s: the lock is kept in a plain file", path.c_str());
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    }
    return fd;
}

}  // namespace

Result<GameLock> GameLock::claim(const std::string& root) {
    GameLock lock;
    lock.path_ = joinPath(root, kGameLockName);
    UniqueFd fd(openLockFile(lock.path_));
    if (!fd) return errnoError("open", lock.path_, errno);
    // flock, not fcntl: only a flock lock belongs to the open file itself, so it passes to the
    // game with the descriptor and outlives this process.
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK || errno == EAGAIN) return lock;  // a game holds it
        return errnoError("lock", lock.path_, errno);
    }
    lock.fd_ = std::move(fd);
    // Until a game takes it over, the lock file names this launcher, not a game long gone.
    recordLockHolder(lock.fd_.get(), static_cast<long>(::getpid()));
    return lock;
}

void GameLock::recordGame(long pid) const {
    if (held()) recordLockHolder(fd_.get(), pid, "game pid");
}

}  // namespace ov
