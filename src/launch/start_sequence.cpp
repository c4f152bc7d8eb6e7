/*
 * Takes the launcher from a cold start to a game that may be started, under two locks. The root
 * folder's lock is taken first, then the game's, and only then is anything in the folder tidied,
 * read or updated. The root lock ends with the sequence, while the game's lock travels out in the
 * outcome, so that the caller can pass it to the game. Staging a launcher update later takes the
 * root lock anew, and starting the game claims the game's lock only if the caller brings none.
 */
#include "launch/start_sequence.h"

#include <utility>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "install/game_process.h"
#include "install/game_update.h"
#include "install/locate.h"
#include "launch/tidy_root.h"
#include "release/github_web.h"
#include "rootdir/root_lock.h"
#include "rootdir/root_names.h"
#include "selfupdate/launcher_update.h"

namespace ov {
namespace {

// Release, assets and game lock stay empty; a caller that has a lock to hand on adds it to the
// result.
StartOutcome stop(StartOutcome::Kind kind, Error error = {}) {
    StartOutcome out;
    out.kind = kind;
    out.error = std::move(error);
    return out;
}

}  // namespace

StartOutcome runStartSequence(const launcherEnv& env, StartObserver& observer,
                              const StartOptions& options) {
    bool waited = false;
    Result<FileLock> rootLock = lockRootFolder(
        env.root,
        [&](const std::string& holder) {
            waited = true;
            observer.waitingForRoot(holder);
        },
        env.rootLockWait);
    if (!rootLock) {
        logf("%s", rootLock.error().message().c_str());
        return stop(StartOutcome::Kind::NotLocked, rootLock.error());
    }
    if (waited) observer.rootLockTaken();

    // A claim ends in one of three ways: an error when the lock cannot be had, a lock that is not
    // held because a game runs, or a held one. Both tests below are needed to tell them apart.
    Result<GameLock> game = GameLock::claim(env.root);
    if (!game) {
        Error why = cannotLock(joinPath(env.root, kGameLockName), game.error());
        logf("%s", why.message().c_str());
        return stop(StartOutcome::Kind::NotLocked, why);
    }
    if (!game->held()) {
        logf("%s", kGameAlreadyRunning);
        return stop(StartOutcome::Kind::GameRunning);
    }

    tidyRootFolder(env);
    // The cache lives only as long as this call, so an observer that is given it in releaseFound
    // must not keep the reference.
    ReleaseCache cache = ReleaseCache::load(releaseCachePath(env.root), env.apiRoot, env.repo);
    // The installed tag is read after the clean-up, which may have put back a game folder that an
    // interrupted swap moved aside.
    const ReleaseQuery query{.apiRoot = env.apiRoot,
                             .webRoot = env.webRoot,
                             .repo = env.repo,
                             .token = env.token,
                             .root = env.root,
                             .installedTag = readTrim(joinPath(env.installDir(), ".version")),
                             .releaseKey = &env.releaseKey};
    Result<ghRelease> release = fetchLatestReleaseAnyPath(query, &cache);
    if (!release) {
        StartOutcome out = stop(StartOutcome::Kind::Offline, release.error());
        // The lock goes along even without a release, so the caller can still start the installed
        // game under it.
        out.gameLock = std::move(*game);
        return out;
    }
    const ReleaseAssets assets = resolveAssets(*release, env.token);
    observer.releaseFound(*release, assets, cache);

    // Filled in before the game step, so a failed update also tells the caller which release it
    // was for.
    StartOutcome out;
    out.release = *release;
    out.assets = assets;
    if (Error err =
            applyGameRelease({.root = env.root, .token = env.token, .releaseKey = env.releaseKey},
                             assets, observer.progress())) {
        out.kind = StartOutcome::Kind::UpdateFailed;
        out.error = err;
        out.gameLock = std::move(*game);
        return out;
    }
    if (options.launcherStepWithRestart) {
        // The new launcher, started at once, checks the game's lock for itself: this process
        // must not hold it then. The root folder's lock keeps every other launcher out meanwhile.
        game->release();
        applyLauncherRelease(env, &assets,
                             {.progress = observer.progress(),
                              .restart = true,
                              .relaunchArgs = options.relaunchArgs,
                              .rootLock = &*rootLock});
        // Still here: no new launcher took over.
        game = GameLock::claim(env.root);
        if (!game) {
            return stop(StartOutcome::Kind::NotLocked,
                        cannotLock(joinPath(env.root, kGameLockName), game.error()));
        }
        // A game may have started between the release of the lock and this claim, so the first
        // check has to be repeated.
        if (!game->held()) {
            logf("%s", kGameAlreadyRunning);
            return stop(StartOutcome::Kind::GameRunning);
        }
    }
    out.kind = StartOutcome::Kind::Ready;
    out.gameLock = std::move(*game);
    return out;
}

void stageLauncherUpdate(const launcherEnv& env, const ReleaseAssets& assets) {
    // Out of sight: a wait for another launcher is only logged.
    Result<FileLock> lock = lockRootFolder(env.root, {}, env.rootLockWait);
    if (!lock) {
        logf("launcher update skipped: %s", lock.error().message().c_str());
        return;
    }
    applyLauncherRelease(env, &assets, {});
}

Error startInstalledGame(const launcherEnv& env, std::chrono::milliseconds watch, GameLock* held) {
    // Declared outside the block so that a lock claimed here lasts until runGame returns.
    GameLock own;
    if (held == nullptr || !held->held()) {
        Result<GameLock> claimed = GameLock::claim(env.root);
        if (claimed && !claimed->held()) return errorf("%s", claimed->busyText().c_str());
        // A folder where the lock cannot even be made (read-only) still lets the game start.
        if (claimed) own = std::move(*claimed);
        // Set even when the claim failed, so held is never null below; an empty lock is then
        // passed on as null.
        held = &own;
    }
    return runGame(env.root, watch, held->held() ? held : nullptr);
}

}  // namespace ov
