#include "rootdir/game_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/launcher_env.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "rootdir/process_probe.h"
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

// What the lock file open at fd says, read from the start; "" when nothing can be read.
std::string noteIn(int fd) {
    char buf[512];
    ssize_t n;
    do {
        n = ::pread(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

constexpr const char* kGamePid = "game pid ";
constexpr const char* kStarted = "started ";

// The folder's path with every link resolved, as the system reports a process's executable;
// "" when it does not exist.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return "";
    return buf;
}

// Whether the game that the lock file's note names still runs, whether or not it still holds
// the lock: a game or a wrapper script that closes the descriptors it inherited lets go of the
// lock but not of its folder. The pid alone is not enough, since the system hands pids out
// again, so the process must also be the game: it runs an executable from the game folder (the
// game itself, or a wrapper that exec'd it), or it is the very process the launcher started (a
// wrapper script, whose executable is its interpreter, still running the game).
bool namedGameRuns(const std::string& note, const std::string& root) {
    if (!hasPrefix(note, kGamePid)) return false;
    char* end = nullptr;
    const long pid = std::strtol(note.c_str() + std::strlen(kGamePid), &end, 10);
    if (pid <= 0 || end == nullptr || (*end != ' ' && *end != '\n' && *end != '\0')) return false;
    const ProcessFacts facts = probeProcess(pid);
    if (!facts.alive) return false;
    const std::string gameDir = resolved(installDirIn(root));
    if (!gameDir.empty() && hasPrefix(facts.exe, gameDir + "/")) return true;
    const size_t at = note.find(std::string("\n") + kStarted);
    if (at == std::string::npos || facts.started.empty()) return false;
    const size_t from = at + 1 + std::strlen(kStarted);
    return note.substr(from, note.find('\n', from) - from) == facts.started;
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
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
            // A game holds it, or a launcher that has not handed it on yet.
            lock.launcher_ = lockHolder(lock.path_);
            return lock;
        }
        return errnoError("lock", lock.path_, errno);
    }
    if (namedGameRuns(noteIn(fd.get()), root)) return lock;  // the flock goes with fd
    lock.fd_ = std::move(fd);
    // Until a game takes it over, the lock file names this launcher, not a game long gone.
    recordLockHolder(lock.fd_.get(), static_cast<long>(::getpid()));
    return lock;
}

std::string GameLock::busyText() const {
    if (launcher_.empty()) return kGameAlreadyRunning;
    const std::string process = launcher_.substr(0, launcher_.find(" since "));
    return "Another launcher (" + launcher_ +
           ") is updating or starting the game, so it was not started here. If it stays that "
           "way, close that launcher, or end " +
           process + ", and start again.";
}

void GameLock::recordGame(long pid) const {
    if (!held()) return;
    // The start time tells this process from a later one given the same pid.
    const std::string started = probeProcess(pid).started;
    recordLockHolder(fd_.get(), pid, "game pid",
                     started.empty() ? "" : std::string(kStarted) + started + "\n");
}

}  // namespace ov
