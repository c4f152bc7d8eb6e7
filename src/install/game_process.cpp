/*
 * Starts a program as a separate process and learns how it ended from a detached thread blocked in
 * waitpid. That thread puts a single result into a state shared under a mutex, and the caller
 * takes it from there or gives up at its time limit. runGame joins the steps: it finds the
 * executable, starts it, hands over the lock and watches briefly, treating any end within the
 * watch as an error.
 */
#include "install/game_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/launcher_env.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/wait_status.h"
#include "install/locate.h"
#include "install/spawn_descriptors.h"

extern char** environ;

namespace ov {

// The one-slot channel between the wait thread and waitForGame.
struct GameWaitState {
    std::mutex mu;
    std::condition_variable cv;
    // Empty until the wait thread reports. The waiting side tests this, so a spurious wake-up is
    // not taken for the game's end.
    std::optional<Result<GameOutcome>> result;
    int exitCode = -1;
};

namespace {

// Takes its own share of the state, so the mutex and the slot outlive a waitForGame that has
// already timed out and returned.
void waitInBackground(pid_t pid, std::shared_ptr<GameWaitState> state) {
    int status = 0;
    pid_t r;
    do {
        // Fails with EINTR when a signal handler ran in the launcher, which says nothing about the
        // game, so the wait is repeated.
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);

    std::optional<Result<GameOutcome>> result;
    if (r < 0) {
        result = errnoError("wait", "", errno);
    } else {
        GameOutcome out;
        out.waitStatus = status;
        // The raw status packs several values: a game that calls exit(3) gives 768 (0x300), from
        // which WEXITSTATUS takes 3.
        if (WIFEXITED(status)) {
            out.state = GameOutcome::State::Exited;
            out.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            out.state = GameOutcome::State::Signaled;
            out.signal = WTERMSIG(status);
            out.coreDumped = WCOREDUMP(status);
        }
        result = out;
    }
    std::lock_guard<std::mutex> lock(state->mu);
    // After a signal the outcome's exitCode is still its default -1, so this copy keeps the
    // promise made by GameProcess::exitCode.
    if (result->ok()) state->exitCode = (*result)->exitCode;
    state->result = std::move(result);
    state->cv.notify_all();
}

std::string absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/') return cleanPath(p);
    char buf[4096];
    // When the current folder cannot be read, or its path does not fit the buffer, the path stays
    // relative.
    if (::getcwd(buf, sizeof buf) == nullptr) return cleanPath(p);
    return joinPath(buf, p);
}

// Owns the spawn attribute objects for the duration of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string GameOutcome::text() const {
    switch (state) {
        case State::StillRunning:
            return "";
        case State::Exited:
            return exitCode == 0 ? "exited 0" : "exit status " + std::to_string(exitCode);
        case State::Signaled:
            return waitStatusError(waitStatus).message();
    }
    return "";
}

int GameProcess::exitCode() const {
    if (!state) return -1;
    // The wait thread may be storing the status at this moment.
    std::lock_guard<std::mutex> lock(state->mu);
    return state->exitCode;
}

void prepareGameCmd(GameCmd& cmd) {
    cmd.stdoutFd = STDOUT_FILENO;
    cmd.stderrFd = STDERR_FILENO;
}

Result<GameProcess> startGame(const GameCmd& cmd) {
    SpawnSetup s;
    // The posix_spawn helpers return an error number instead of setting errno. rc keeps the first
    // failure, and the steps after it are skipped.
    int rc = posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int outputs[2][2] = {{cmd.stdoutFd, STDOUT_FILENO}, {cmd.stderrFd, STDERR_FILENO}};
    // The child carries out these actions in the order they are added, so a stderrFd of 1 means
    // whatever standard output has just become.
    for (const auto& [from, to] : outputs) {
        if (rc != 0) break;
        rc = from >= 0 ? posix_spawn_file_actions_adddup2(&s.actions, from, to)
                       : posix_spawn_file_actions_addopen(&s.actions, to, "/dev/null", O_WRONLY, 0);
    }
    // The game gets only its three standard streams, none of the launcher's files or sockets.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // Added after the output actions, which still need the descriptors they copy from.
    if (rc == 0) rc = closeOtherDescriptors(s.actions, flags, cmd.inheritFd);
    if (rc == 0 && !cmd.dir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&s.actions, cmd.dir.c_str());
    // Signals the launcher ignores or blocks must not stay ignored or blocked in the game.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setflags(&s.attr, flags);
    if (rc != 0) return errnoError("exec", cmd.path, rc);

    std::vector<char*> argv;
    // posix_spawn does not modify the strings. The pointers borrow from cmd, which outlives the
    // call.
    for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(cmd.path.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, cmd.path.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0) return errnoError("exec", cmd.path, rc);
    return GameProcess{pid, std::make_shared<GameWaitState>()};
}

Result<GameOutcome> waitForGame(const GameProcess& proc, std::chrono::milliseconds limit) {
    // A process without a state gets a private one: the wait works, but proc.exitCode() stays -1.
    std::shared_ptr<GameWaitState> state =
        proc.state ? proc.state : std::make_shared<GameWaitState>();
    // Detached: the game may run for hours, and the launcher must be free to exit meanwhile.
    std::thread(waitInBackground, proc.pid, state).detach();

    std::unique_lock<std::mutex> lock(state->mu);
    // The condition is tested under the lock before sleeping, so a game that ended earlier is not
    // missed.
    if (!state->cv.wait_for(lock, limit, [&] { return state->result.has_value(); })) {
        // The default outcome means still running. The thread goes on waiting and reaps the game
        // if it ends while the launcher is alive.
        return GameOutcome{};
    }
    return *state->result;
}

Error runGame(const std::string& root, std::chrono::milliseconds watch, GameLock* gameLock) {
    const std::string dir = installDirIn(root);
    const std::string exe = findGameBinary(dir);
    if (exe.empty()) {
        return errorf(
            "no game found in %s — wait for a GitHub release or copy a build into that folder",
            dir.c_str());
    }
    logf("Starting %s", exe.c_str());

    // Absolute, because the working folder changes before the executable is looked up.
    const std::string path = absolute(exe);
    GameCmd cmd{path, {path}, dirName(path)};
    prepareGameCmd(cmd);
    if (gameLock != nullptr) cmd.inheritFd = gameLock->fd();
    Result<GameProcess> proc = startGame(cmd);
    // Returns before the release below, so after a failed start the caller still has its hold on
    // the lock.
    if (!proc) return Error::wrap("start game: ", proc.error());
    if (gameLock != nullptr) {
        gameLock->recordGame(proc->pid);
        // From here on the game alone holds it: the lock ends when the game does.
        gameLock->release();
    }

    Result<GameOutcome> outcome = waitForGame(*proc, watch);
    if (outcome && outcome->state == GameOutcome::State::StillRunning) {
        logf("Game is running.");
        return {};
    }
    // Reached for any end within the watch, even a normal one: status 0 is reported as "(exit 0):
    // exited 0". A signal or a failed wait gives -1, and the text after it tells which.
    const int code =
        outcome && outcome->state == GameOutcome::State::Exited ? outcome->exitCode : -1;
    const std::string why = outcome ? outcome->text() : outcome.error().message();
    return errorf("game closed immediately (exit %d): %s\nCheck launcher.log next to this exe",
                  code, why.c_str());
}

}  // namespace ov
