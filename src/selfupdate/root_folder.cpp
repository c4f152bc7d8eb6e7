#include "selfupdate/root_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "install/dir_swap.h"
#include "release/downloads_dir.h"
#include "selfupdate/launcher_update.h"

namespace ov {
namespace {

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

FileLock lockRootFolder(const std::string& root, const std::function<void()>& onWait) {
    const std::string path = joinPath(root, kRootLockName);
    auto waiting = [onWait] {
        logf("%s", kWaitingForRoot);
        if (onWait) onWait();
    };
    Result<FileLock> lock = FileLock::acquire(path, waiting);
    if (!lock && isLink(path) && ::unlink(path.c_str()) == 0) {
        // The lock file is opened without following links; a link there is not ours.
        logf("Removed the symbolic link %s: the lock is kept in a plain file", path.c_str());
        lock = FileLock::acquire(path, waiting);
    }
    if (!lock) {
        logf("Could not lock the launcher folder (%s); going on without the lock",
             lock.error().message().c_str());
        return {};
    }
    return std::move(*lock);
}

void tidyRootFolder(const launcherEnv& env) {
    auto report = [](const Error& e) {
        if (e) logf("start-up clean-up: %s", e.message().c_str());
    };
    // Temporary archives of a run that could not remove them (killed, or the machine went down);
    // parts stay for the next download to resume.
    removeLeftoverDownloads(env.root);
    report(cleanStaleScratch(env.installDir()));
    // Nothing in the launcher's unpacking folder outlives the update that made it.
    const std::string next = joinPath(env.root, kLauncherScratchName);
    report(cleanStaleScratch(next));
    report(removeAll(next));
}

}  // namespace ov
