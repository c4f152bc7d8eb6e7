#include "startup/console_session.h"

#include <unistd.h>

#include "core/log.h"
#include "core/try.h"
#include "install/game_process.h"
#include "install/game_update.h"
#include "install/locate.h"
#include "release/github_hint.h"
#include "release/release_cache.h"
#include "selfupdate/launcher_update.h"
#include "selfupdate/root_folder.h"
#include "startup/console_progress.h"
#include "startup/environment.h"
#include "startup/fatal.h"

namespace ov {

void runHeadless(const launcherEnv& env) {
    // From the clean-up to the last update step this launcher alone changes the root folder. The
    // lock is let go before anything that may wait for the player (a fatal stop waits for Enter)
    // and before the game starts.
    FileLock lock = lockRootFolder(env.root);
    tidyRootFolder(env);
    ReleaseCache cache = ReleaseCache::load(releaseCachePath(env.root), env.apiRoot, env.repo);
    Result<ghRelease> release = fetchLatestRelease(env.apiRoot, env.repo, env.token, &cache);
    if (!release) {
        lock.release();
        if (gameLooksInstalled(env.installDir())) {
            logf("Could not reach GitHub (%s). Starting local install.",
                 release.error().message().c_str());
            if (Error err = runGame(env.root)) fatal(env, "%s", err.message().c_str());
            return;
        }
        fatal(env, "%s", githubHint(release.error(), env.token).c_str());
    }
    Error err;
    {
        // Only a person at a terminal sees this line; it is gone before anything else is said.
        ConsoleProgress progress(STDERR_FILENO);
        err = applyRelease(env, *release, progress.callback(), true, &lock);
        progress.clear();
    }
    lock.release();
    if (err) fatal(env, "%s", err.message().c_str());
    if (Error started = runGame(env.root)) fatal(env, "%s", started.message().c_str());
}

Error applyRelease(const launcherEnv& env, const ghRelease& release, const ProgressFunc& progress,
                   bool restart, FileLock* rootLock) {
    const ReleaseAssets assets = resolveAssets(release, env.token);
    TRY(applyGameRelease(env, assets, progress));
    applyLauncherRelease(env, &assets,
                         {.progress = progress,
                          .restart = restart,
                          .relaunchArgs = modeArguments(env.mode),
                          .rootLock = rootLock});
    return {};
}

}  // namespace ov
