// Signatures made by the real minisign program (its path is OV_MINISIGN_PATH, found when the
// build is configured): a throwaway key pair in a folder of the test's, and signatures of files
// in both of minisign's formats. Nothing secret is committed; every run makes its own keys.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/fsutil.h"

extern char** environ;

namespace ov::testing {

// Runs minisign with args, its output discarded; true when it exited with 0.
inline bool runMinisign(std::vector<std::string> args) {
    args.insert(args.begin(), OV_MINISIGN_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A key pair "<dir>/<name>.pub" and "<dir>/<name>.key" without a password: made here, or
// (make false) one made earlier, such as the key a test launcher was built with.
class MinisignKeyPair {
  public:
    MinisignKeyPair(const std::string& dir, const std::string& name, bool make = true)
        : pub_(dir + "/" + name + ".pub"), key_(dir + "/" + name + ".key") {
        ok_ = make ? runMinisign({"-G", "-W", "-p", pub_, "-s", key_})
                   : pathExists(pub_) && pathExists(key_);
    }
    bool ok() const { return ok_; }
    const std::string& pubPath() const { return pub_; }
    // The ".pub" file's whole text.
    std::string pubText() const {
        Result<std::string> text = readFile(pub_);
        return text ? *text : std::string();
    }
    // Signs file into sigPath (prehashed, or legacy with "-l"); the trusted comment is minisign's
    // own unless one is given. Returns the signature text, empty when minisign failed.
    std::string sign(const std::string& file, const std::string& sigPath, bool legacy = false,
                     const std::string& trustedComment = "") const {
        std::vector<std::string> args = {"-S", "-s", key_, "-m", file, "-x", sigPath};
        if (legacy) args.push_back("-l");
        if (!trustedComment.empty()) args.insert(args.end(), {"-t", trustedComment});
        if (!runMinisign(args)) return "";
        Result<std::string> text = readFile(sigPath);
        return text ? *text : std::string();
    }

  private:
    std::string pub_, key_;
    bool ok_ = false;
};

}  // namespace ov::testing
