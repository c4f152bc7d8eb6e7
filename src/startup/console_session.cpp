#include "startup/console_session.h"

#include <unistd.h>

#include "core/log.h"
#include "install/locate.h"
#include "launch/start_sequence.h"
#include "release/github_hint.h"
#include "rootdir/game_lock.h"
#include "startup/console_progress.h"
#include "startup/environment.h"
#include "startup/fatal.h"

namespace ov {
namespace {

// The console's view of the start: the sequence logs its own lines; this adds the progress line,
// which only a person at a terminal sees and which is gone before anything else is said.
class ConsoleObserver final : public StartObserver {
  public:
    ConsoleObserver() : line_(STDERR_FILENO) {}
    ProgressFunc progress() override { return line_.callback(); }
    void done() { line_.clear(); }

  private:
    ConsoleProgress line_;
};

// Starts the installed game, or ends the process through fatal.
void startGame(const launcherEnv& env, GameLock* gameLock) {
    if (Error err = startInstalledGame(env, env.gameWatch, gameLock))
        fatal(env, "%s", err.message().c_str());
}

}  // namespace

void runHeadless(const launcherEnv& env) {
    StartOutcome out;
    {
        ConsoleObserver observer;
        out = runStartSequence(
            env, observer,
            {.launcherStepWithRestart = true, .relaunchArgs = modeArguments(env.mode)});
        observer.done();
    }
    // Every lock on the root folder is let go by now: a fatal stop may wait for Enter.
    switch (out.kind) {
        case StartOutcome::Kind::GameRunning:
            // The player's game is already there; starting it twice would only compete for its
            // saves. The update waits for the next start after the game has closed.
            return;
        case StartOutcome::Kind::NotLocked: {
            // Nothing was changed; the installed game is started as it would be offline, under
            // the game's lock where it can be had, so two such launchers start one game.
            if (!gameLooksInstalled(env.installDir()))
                fatal(env, "%s", out.error.message().c_str());
            Result<GameLock> game = GameLock::claim(env.root);
            if (game && !game->held()) {
                logf("%s", game->busyText().c_str());
                return;
            }
            logf("Starting local install.");
            startGame(env, game ? &*game : nullptr);
            return;
        }
        case StartOutcome::Kind::Offline:
            if (gameLooksInstalled(env.installDir())) {
                logf("Could not reach GitHub (%s). Starting local install.",
                     out.error.message().c_str());
                startGame(env, &out.gameLock);
                return;
            }
            fatal(env, "%s", githubHint(out.error, env.token).c_str());
        case StartOutcome::Kind::UpdateFailed:
            fatal(env, "%s", out.error.message().c_str());
        case StartOutcome::Kind::Ready:
            startGame(env, &out.gameLock);
            return;
    }
}

}  // namespace ov
