#include "selfupdate/relaunch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/log.h"
#include "core/strings.h"

extern char** environ;

namespace ov {
namespace {

// Starts path with no arguments besides its own name. Standard input reads /dev/null so the
// new launcher never competes with a console for the player's typing; everything else is
// inherited.
Error spawnDetached(const std::string& path) {
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return errnoError("spawn", path, rc);
    rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return errnoError("spawn", path, rc);
    }
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return errnoError("fork/exec", path, rc);
    return {};
}

}  // namespace

Error relaunchReplaced(const std::string& exe, const std::string& staged) {
    const std::string old = exe + ".old";
    if (::rename(exe.c_str(), old.c_str()) != 0) return errnoError("rename", exe, errno);
    if (::rename(staged.c_str(), exe.c_str()) != 0) {
        Error err = errnoError("rename", staged, errno);
        (void)::rename(old.c_str(), exe.c_str());
        return err;
    }
    (void)::chmod(exe.c_str(), 0755);
    return spawnDetached(exe);
}

void applyPendingLauncherUpdate(const std::string& exe) {
    if (trimSpace(exe).empty()) return;
    const std::string staged = exe + ".new";
    struct stat st;
    if (::stat(staged.c_str(), &st) != 0) return;
    logf("Applying staged launcher update");
    if (Error e = relaunchReplaced(exe, staged)) {
        logf("staged launcher update failed: %s", e.message().c_str());
        return;
    }
    exitProcess(0);
}

}  // namespace ov
