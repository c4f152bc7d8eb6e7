/*
 * Launches a child with posix_spawn and collects its exit code by polling, killing a child that
 * outlives its limit. runProcess goes through startProcess and waitProcess and then reads the
 * output files; a test that talks to a running child calls the two halves itself. Only the pid
 * passes between them, and it is good for one wait, because waiting reaps the child.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/fsutil.h"

namespace ov::testing {

int startProcess(const ProcessSpec& proc) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (proc.stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, proc.stdoutFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, proc.stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, proc.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!proc.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, proc.cwd.c_str());

    // argv and envp hold bare pointers into argStore and envStore. Each store is filled completely
    // before its pointers are taken, since a later push_back could move the strings, and both must
    // live until posix_spawn returns.
    std::vector<std::string> argStore{proc.program};
    argStore.insert(argStore.end(), proc.args.begin(), proc.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (const auto& [k, v] : proc.env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A test runner that ignores SIGPIPE must not hand that on: the launcher's own handling of
    // a closed output is under test.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipeSig;
    sigemptyset(&pipeSig);
    sigaddset(&pipeSig, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipeSig);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, proc.program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? int(pid) : -1;
}

int waitProcess(int pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // A marker that overwrites the real wait status, so that a child killed here gives -2
            // and not the -1 of one that a signal ended by itself.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status == -1) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessResult runProcess(const ProcessSpec& proc) {
    ProcessResult result;
    int pid = startProcess(proc);
    if (pid < 0) {
        result.exitCode = -3;
        return result;
    }
    result.exitCode = waitProcess(pid, proc.limit);
    // Read only after the wait, when the child has written all it will. A file that can't be read
    // counts as empty output.
    Result<std::string> out = readFile(proc.stdoutPath);
    Result<std::string> err = readFile(proc.stderrPath);
    result.out = out ? *out : "";
    result.err = err ? *err : "";
    return result;
}

}  // namespace ov::testing
