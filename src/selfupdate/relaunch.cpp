#include "selfupdate/relaunch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/strings.h"
#include "core/wait_status.h"
#include "install/locate.h"
#include "rootdir/root_lock.h"

extern char** environ;

namespace ov {
namespace {

// How often the watch looks at the new process.
constexpr std::chrono::milliseconds kWatchStep{10};

// Starts path with args after its own name. Standard input reads /dev/null so the new launcher
// never competes with a console for the player's typing; everything else is inherited (the root
// folder's lock is not: its descriptor is close-on-exec).
Result<pid_t> spawnDetached(const std::string& path, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return errnoError("spawn", path, rc);
    ScopeExit destroyActions([&] { posix_spawn_file_actions_destroy(&actions); });
    rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc != 0) return errnoError("spawn", path, rc);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    if (rc != 0) return errnoError("fork/exec", path, rc);
    return pid;
}

// Whether the process ended, within watch, in a way that means it cannot run here; the error
// says how it ended. A process still running when the watch ends is left to run on.
Error diedAtStart(pid_t pid, std::chrono::milliseconds watch) {
    const auto deadline = std::chrono::steady_clock::now() + watch;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            const bool cannotRun =
                WIFSIGNALED(status) ||
                (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
            return cannotRun ? waitStatusError(status) : Error();
        }
        // Someone else reaped it (or children are not kept): nothing tells it failed.
        if (r < 0 && errno != EINTR) return {};
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(kWatchStep);
    }
}

// Puts "<exe>.old" back in the new launcher's place after it failed to start with reason.
Error rollBack(const std::string& exe, const std::string& tag, const Error& reason) {
    const std::string who = tag.empty() ? "the new launcher" : "launcher " + tag;
    if (::rename((exe + ".old").c_str(), exe.c_str()) != 0) {
        Error undo = errnoError("rename", exe + ".old", errno);
        return errorf("%s did not start (%s); putting the previous launcher back failed: %s",
                      who.c_str(), reason.message().c_str(), undo.message().c_str());
    }
    return errorf("%s did not start (%s); the previous launcher is back", who.c_str(),
                  reason.message().c_str());
}

}  // namespace

Error relaunchReplaced(const std::string& exe, const std::string& staged,
                       const RelaunchOptions& options) {
    const std::string old = exe + ".old";
    if (::rename(exe.c_str(), old.c_str()) != 0) return errnoError("rename", exe, errno);
    if (::rename(staged.c_str(), exe.c_str()) != 0) {
        Error err = errnoError("rename", staged, errno);
        (void)::rename(old.c_str(), exe.c_str());
        return err;
    }
    (void)::chmod(exe.c_str(), 0755);
    // The new launcher takes the lock at its own start; holding it through the watch would only
    // keep it waiting.
    if (options.lock) options.lock->release();
    auto undo = [&](const Error& why) {
        if (options.lock) (void)options.lock->reacquire();
        return rollBack(exe, options.tag, why);
    };
    Result<pid_t> pid = spawnDetached(exe, options.args);
    if (!pid) return undo(pid.error());
    if (Error died = diedAtStart(*pid, options.watch)) return undo(died);
    return {};
}

void applyPendingLauncherUpdate(const std::string& exe, const std::vector<std::string>& args,
                                std::chrono::milliseconds lockWait) {
    if (trimSpace(exe).empty()) return;
    const std::string staged = exe + ".new";
    struct stat st;
    if (::stat(staged.c_str(), &st) != 0) return;
    const std::string root = dirName(exe);
    Result<FileLock> locked = lockRootFolder(root, {}, lockWait);
    if (!locked) {
        // Without the lock another launcher could be swapping at the same time.
        logf("%s", locked.error().message().c_str());
        return;
    }
    FileLock& lock = *locked;
    // A launcher started at the same time may have applied it while this one waited.
    if (::stat(staged.c_str(), &st) != 0) return;
    logf("Applying staged launcher update");
    // The marker was written when the file was staged, so it names the staged release.
    const std::string tag = readTrim(joinPath(root, kLauncherMarkerName));
    if (Error e = relaunchReplaced(exe, staged, {.tag = tag, .args = args, .lock = &lock})) {
        logf("staged launcher update failed: %s", e.message().c_str());
        return;
    }
    exitProcess(0);
}

}  // namespace ov
