// The launcher's start, written once for the console and the window: the root folder's lock,
// the running-game check, the clean-up, the release query, the game step and (in the console)
// the launcher step. The sessions only watch: they turn the reports into lines or into views,
// and decide from the outcome what to start or to offer.
//
// The root folder's lock is held from before the clean-up until the sequence ends, across the
// release query, so what a launcher reads of the folder is what it then changes. The game's
// lock (rootdir/game_lock.h) is held for the same span and handed to the caller, who passes it
// on to the game it starts: no second game starts, and no launcher changes the game folder,
// while one runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/launcher_env.h"
#include "release/download.h"
#include "release/github.h"
#include "release/release_assets.h"
#include "release/release_cache.h"
#include "rootdir/game_lock.h"

namespace ov {

// What the sequence reports while it runs. Every call comes from the thread running it.
class StartObserver {
  public:
    virtual ~StartObserver() = default;
    // Another launcher holds the root folder; holder names it ("process 12 since …"), or is ""
    // when the lock file does not say. The sequence waits until it is let go.
    virtual void waitingForRoot(const std::string& holder) { (void)holder; }
    // The lock was taken after a wait.
    virtual void rootLockTaken() {}
    // The latest release is known, before the game step; cache is the release service's cache
    // for further requests (patch notes).
    virtual void releaseFound(const ghRelease& release, const ReleaseAssets& assets,
                              ReleaseCache& cache) {
        (void)release, (void)assets, (void)cache;
    }
    // Download progress of the game step (and of the launcher step run in the sequence).
    virtual ProgressFunc progress() { return {}; }
};

struct StartOutcome {
    enum class Kind {
        Ready,         // the game step succeeded (the release may hold no game)
        UpdateFailed,  // the game step failed: error
        Offline,       // the release query failed: error
        GameRunning,   // a game from this folder runs; nothing was changed
        NotLocked,     // the root folder's lock could not be had: error; nothing was changed
    };
    Kind kind = Kind::Ready;
    Error error;
    std::optional<ghRelease> release;     // Ready, UpdateFailed
    std::optional<ReleaseAssets> assets;  // Ready, UpdateFailed
    // Held when no game runs: the caller hands it to the game it starts, or drops it.
    GameLock gameLock;
};

struct StartOptions {
    // Run the launcher step inside the sequence, under the lock, and start a new launcher at
    // once (this process then ends). Off: the caller stages it later (stageLauncherUpdate).
    bool launcherStepWithRestart = false;
    std::vector<std::string> relaunchArgs;  // the new launcher's arguments then
};

StartOutcome runStartSequence(const launcherEnv& env, StartObserver& observer,
                              const StartOptions& options = {});

// Stages a newer launcher from assets for the next start, under the root folder's lock. Failures
// are only logged.
void stageLauncherUpdate(const launcherEnv& env, const ReleaseAssets& assets);

// Starts the installed game with the game's lock handed to it, watching it for watch. Fails with
// kGameAlreadyRunning when a game from this folder runs, or with runGame's errors. A lock that
// cannot be had at all (a read-only folder) does not keep the game from starting.
Error startInstalledGame(const launcherEnv& env, std::chrono::milliseconds watch,
                         GameLock* held = nullptr);

}  // namespace ov
