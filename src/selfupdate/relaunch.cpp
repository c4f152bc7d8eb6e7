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
#include "install/dir_swap.h"
#include "install/locate.h"
#include "rootdir/root_lock.h"
#include "rootdir/root_names.h"
#include "selfupdate/app_bundle.h"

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
// says how it ended. A process still running when the watch ends is left to run on. With
// anyFailure, every exit but 0 counts: the process is a starter that reports whether the
// launcher could be started ("open"), not the launcher itself.
Error diedAtStart(pid_t pid, std::chrono::milliseconds watch, bool anyFailure = false) {
    const auto deadline = std::chrono::steady_clock::now() + watch;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            const bool cannotRun =
                WIFSIGNALED(status) ||
                (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127 ||
                                       (anyFailure && WEXITSTATUS(status) != 0)));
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
    if (::rename((exe + kReplacedSuffix).c_str(), exe.c_str()) != 0) {
        Error undo = errnoError("rename", exe + kReplacedSuffix, errno);
        return errorf("%s did not start (%s); putting the previous launcher back failed: %s",
                      who.c_str(), reason.message().c_str(), undo.message().c_str());
    }
    return errorf("%s did not start (%s); the previous launcher is back", who.c_str(),
                  reason.message().c_str());
}

// The system or the file system cannot exchange two folders in one step.
bool cannotExchange(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The inode of the folder at path (not followed), or 0.
ino_t folderInode(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    return st.st_ino;
}

// Puts fresh in target's place, one step where the system can, and returns where the replaced
// target went (aside, or fresh's name when moving it on to aside failed).
Result<std::string> swapFolders(const std::string& fresh, const std::string& target,
                                const std::string& aside) {
    if (exchangePaths(fresh.c_str(), target.c_str()) == 0) {
        if (::rename(fresh.c_str(), aside.c_str()) != 0) return fresh;
        return aside;
    }
    if (!cannotExchange(errno)) return errnoError("rename", fresh, errno);
    if (::rename(target.c_str(), aside.c_str()) != 0) return errnoError("rename", target, errno);
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        Error err = errnoError("rename", fresh, errno);
        (void)::rename(aside.c_str(), target.c_str());
        return err;
    }
    return aside;
}

// How a bundled launcher is started.
struct Starter {
    std::string program;
    std::vector<std::string> args;
    bool onlyReports = false;  // program hands over and exits, reporting whether that worked
};

Starter bundleStarter(const std::string& bundle, const std::string& exeName,
                      const std::vector<std::string>& args) {
#ifdef __APPLE__
    // Through Launch Services, as a double-click would: the new bundle's Info.plist, icon and
    // signature are what the system sees; "-n" starts it even while this copy still runs.
    (void)exeName;
    std::vector<std::string> all{"-n", "-a", bundle, "--args"};
    all.insert(all.end(), args.begin(), args.end());
    return {"/usr/bin/open", all, true};
#else
    return {joinPath(bundle, "Contents/MacOS/" + exeName), args, false};
#endif
}

}  // namespace

Error relaunchReplacedBundle(const std::string& bundle, const std::string& exeName,
                             const RelaunchOptions& options) {
    const std::string staged = stagedBundlePath(bundle);
    const std::string old = oldBundlePath(bundle);
    const std::string journal = bundleSwapJournal(bundle);
    // What an earlier update kept as its way back is no longer needed: this one keeps its own.
    if (Error e = removeAll(old)) return e;
    // Until the journal is gone, a start after a crash tells from it which folder is which.
    const ino_t fresh = folderInode(staged);
    if (fresh == 0) return errorf("the staged launcher %s is not a folder", staged.c_str());
    if (Error e = writeFileAtomic(journal, std::to_string(fresh) + "\n", 0644)) return e;
    Result<std::string> wayBack = swapFolders(staged, bundle, old);
    (void)::unlink(journal.c_str());
    if (!wayBack) return wayBack.error();

    if (options.lock) options.lock->release();
    const Starter starter = bundleStarter(bundle, exeName, options.args);
    Result<pid_t> pid = spawnDetached(starter.program, starter.args);
    Error failed = pid ? diedAtStart(*pid, options.watch, starter.onlyReports) : pid.error();
    if (!failed) {
        (void)removeAll(*wayBack);
        return {};
    }
    if (options.lock) (void)options.lock->reacquire();
    const std::string who = options.tag.empty() ? "the new launcher" : "launcher " + options.tag;
    Result<std::string> broken = swapFolders(*wayBack, bundle, staged);
    if (!broken) {
        return errorf("%s did not start (%s); putting the previous launcher back failed: %s",
                      who.c_str(), failed.message().c_str(), broken.error().message().c_str());
    }
    (void)removeAll(*broken);
    return errorf("%s did not start (%s); the previous launcher is back", who.c_str(),
                  failed.message().c_str());
}

void recoverBundleSwap(const std::string& bundle) {
    const std::string staged = stagedBundlePath(bundle);
    const std::string journal = bundleSwapJournal(bundle);
    const std::string noted = readTrim(journal);
    if (!noted.empty()) {
        const std::string fresh = noted;
        if (std::to_string(folderInode(bundle)) == fresh) {
            // The new bundle went in; what is left under the staged name is the one it replaced,
            // and the new one runs now.
            (void)removeAll(staged);
            logf(
                "Finished the launcher update an earlier start left half-way: %s is the new "
                "launcher",
                bundle.c_str());
        } else if (!lexists(bundle)) {
            const std::string old = oldBundlePath(bundle);
            const std::string back = folderInode(old) != 0 ? old : staged;
            if (::rename(back.c_str(), bundle.c_str()) == 0) {
                logf("Put %s back as %s: an earlier launcher update stopped half-way", back.c_str(),
                     bundle.c_str());
            }
        }
        // Otherwise the swap never happened: the staged bundle is still pending.
        (void)::unlink(journal.c_str());
    }
    if (Error e = cleanStaleScratch(staged)) logf("start-up clean-up: %s", e.message().c_str());
}

Error relaunchReplaced(const std::string& exe, const std::string& staged,
                       const RelaunchOptions& options) {
    const std::string old = exe + kReplacedSuffix;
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
    applyPendingLauncherUpdate(LauncherPlace{.exe = exe, .root = dirName(exe), .bundle = ""}, args,
                               lockWait);
}

namespace {

void applyPendingBundle(const LauncherPlace& place, const std::vector<std::string>& args,
                        std::chrono::milliseconds lockWait) {
    const std::string staged = stagedBundlePath(place.bundle);
    const std::string journal = bundleSwapJournal(place.bundle);
    if (!lexists(staged) && !lexists(journal)) return;
    Result<FileLock> locked = lockRootFolder(place.root, {}, lockWait);
    if (!locked) {
        logf("%s", locked.error().message().c_str());
        return;
    }
    FileLock& lock = *locked;
    recoverBundleSwap(place.bundle);
    // A launcher started at the same time may have applied it while this one waited.
    if (!lexists(staged)) return;
    const std::string exeName = baseName(place.exe);
    if (Error e = checkBundle(staged, exeName); e || folderInode(staged) == 0) {
        logf("staged launcher update failed: %s; removed %s",
             e ? e.message().c_str() : "not a folder", staged.c_str());
        (void)removeAll(staged);
        return;
    }
    logf("Applying staged launcher update");
    const std::string tag = readTrim(joinPath(place.root, kLauncherMarkerName));
    if (Error e = relaunchReplacedBundle(place.bundle, exeName,
                                         {.tag = tag, .args = args, .lock = &lock})) {
        logf("staged launcher update failed: %s", e.message().c_str());
        return;
    }
    exitProcess(0);
}

}  // namespace

void applyPendingLauncherUpdate(const LauncherPlace& place, const std::vector<std::string>& args,
                                std::chrono::milliseconds lockWait) {
    if (!place.bundle.empty()) {
        applyPendingBundle(place, args, lockWait);
        return;
    }
    const std::string& exe = place.exe;
    if (trimSpace(exe).empty()) return;
    const std::string staged = exe + kStagedSuffix;
    struct stat st;
    if (::stat(staged.c_str(), &st) != 0) return;
    const std::string& root = place.root;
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
