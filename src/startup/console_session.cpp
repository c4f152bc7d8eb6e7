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
#include "startup/console_progress.h"
#include "startup/fatal.h"

namespace ov {

void runHeadless(const launcherEnv& env) {
    ReleaseCache cache = ReleaseCache::load(releaseCachePath(env.root), env.apiRoot, env.repo);
    Result<ghRelease> release = fetchLatestRelease(env.apiRoot, env.repo, env.token, &cache);
    if (!release) {
        if (gameLooksInstalled(env.installDir())) {
            logf("Could not reach GitHub (%s). Starting local install.",
                 release.error().message().c_str());
            if (Error err = runGame(env.root)) fatal(env, "%s", err.message().c_str());
            return;
        }
        fatal(env, "%s", githubHint(release.error(), env.token).c_str());
    }
    {
        // Only a person at a terminal sees this line; it is gone before anything else is said.
        ConsoleProgress progress(STDERR_FILENO);
        Error err = applyRelease(env, *release, progress.callback(), true);
        progress.clear();
        if (err) fatal(env, "%s", err.message().c_str());
    }
    if (Error err = runGame(env.root)) fatal(env, "%s", err.message().c_str());
}

Error applyRelease(const launcherEnv& env, const ghRelease& release, const ProgressFunc& progress,
                   bool restart) {
    TRY(applyGameRelease(env, release, progress));
    applyLauncherRelease(env, &release, {.progress = progress, .restart = restart});
    return {};
}

}  // namespace ov
