// Starting the installed game and watching its first seconds. The game is a separate process
// that outlives the launcher; after the watch nothing here refers to it again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "rootdir/game_lock.h"

namespace ov {

// How to start the game. Standard input is always the null device.
struct GameCmd {
    std::string path;               // the executable
    std::vector<std::string> args;  // the whole argument list, path first
    std::string dir;                // working folder
    int stdoutFd = -1;              // -1: the null device
    int stderrFd = -1;
    int inheritFd = -1;  // one more descriptor the game keeps open (the game lock); -1: none
};

// Gives the game the launcher's own standard output and error, so its output reaches the
// console but never the log file.
void prepareGameCmd(GameCmd& cmd);

struct GameWaitState;

// A started game. Copies share the same process.
struct GameProcess {
    pid_t pid = -1;
    std::shared_ptr<GameWaitState> state;

    // The exit status once a wait has seen a normal exit; -1 before that, or after a signal.
    int exitCode() const;
};

// Starts the process with the launcher's environment. Fails with "exec <path>: <reason>".
Result<GameProcess> startGame(const GameCmd& cmd);

// Where a watched game stands at the end of a wait.
struct GameOutcome {
    enum class State { StillRunning, Exited, Signaled };
    State state = State::StillRunning;
    int exitCode = -1;  // Exited: the exit status
    int signal = 0;     // Signaled: the signal that ended it
    bool coreDumped = false;
    int waitStatus = 0;  // as waitpid gave it

    // "exited 0", "exit status N", "signal: <description>" (plus " (core dumped)"); "" while
    // the game still runs.
    std::string text() const;
};

// Waits up to limit for the game to end, on a detached thread that reports through a one-slot
// channel and never holds up the launcher's exit. Fails only when the wait itself fails.
Result<GameOutcome> waitForGame(const GameProcess& proc, std::chrono::milliseconds limit);

// Starts the game found in root's "game" folder from its own folder and watches it for the
// given time. None means it was still running at the end of the watch. A held gameLock is handed
// to the game, which keeps it for as long as it runs; this process lets go of its own hold once
// the game is started.
Error runGame(const std::string& root, std::chrono::milliseconds watch = std::chrono::seconds(3),
              GameLock* gameLock = nullptr);

}  // namespace ov
