// The start-up task: the live sequence against the release service, and the launcher's own
// update that follows it.
#include <utility>

#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "install/game_update.h"
#include "install/locate.h"
#include "release/github_hint.h"
#include "release/patch_notes.h"
#include "release/release_cache.h"
#include "selfupdate/launcher_update.h"
#include "selfupdate/root_folder.h"
#include "session/app.h"
#include "session/throttle.h"

namespace ov {
namespace {

constexpr std::chrono::milliseconds kProgressInterval{120};
constexpr const char* kFallbackNews = "A new climb is ready. Press PLAY when the bar fills.";

void showProgress(SessionView& v, int64_t done, int64_t total) {
    v.Busy = true;
    v.Status = "Updating";
    if (total > 0) {
        v.Progress = static_cast<double>(done) / static_cast<double>(total);
        v.ProgressLabel = "Downloading  " + humanBytes(done) + " / " + humanBytes(total);
    } else {
        v.Progress = -1;
        v.ProgressLabel = "Downloading  " + humanBytes(done);
    }
}

}  // namespace

void App::boot() {
    if (env.mode == LaunchMode::Demo) {
        bootDemo();
    } else {
        bootLive();
    }
}

void App::bootLive() {
    const std::string installDir = env.installDir();

    patch([](SessionView& v) {
        v.Status = "Checking for updates";
        v.Progress = -1;
        v.Busy = true;
        v.PlayEnabled = false;
    });
    {
        FileLock lock = lockRoot("Checking for updates");
        tidyRootFolder(env);
    }

    ReleaseCache cache = ReleaseCache::load(releaseCachePath(env.root), env.apiRoot, env.repo);
    Result<ghRelease> latest = fetchLatestRelease(env.apiRoot, env.repo, env.token, &cache);
    if (!latest) {
        const bool installed = gameLooksInstalled(installDir);
        const std::string hint = githubHint(latest.error(), env.token);
        const std::string cause = latest.error().message();
        patch([&](SessionView& v) {
            v.Busy = false;
            v.Progress = 0;
            v.Error = hint;
            v.NewsTitle = "Offline";
            v.NewsBody = hint;
            if (installed) {
                v.Status = "Offline — local install";
                v.PlayEnabled = true;
                v.PlayLabel = "PLAY";
                v.ProgressLabel = "Could not reach GitHub";
                v.LogLine = cause;
            } else {
                v.Status = "Cannot update";
                v.PlayEnabled = false;
                v.ProgressLabel = "No game installed";
            }
        });
        return;
    }
    const ghRelease& release = *latest;

    const std::string body = trimSpace(release.Body);
    std::string title =
        trimSpace(release.Name).empty() ? "Release " + release.TagName : release.Name;
    std::string news;
    const ReleaseAssets assets = resolveAssets(release, env.token);
    if (Result<patchNotes> notes = fetchReleaseNotes(assets, env.token, &cache)) {
        title = notes->Title;
        news = displayText(*notes);
    } else {
        logf("structured patch notes unavailable: %s", notes.error().message().c_str());
        news = plainNews(body.empty() ? kFallbackNews : body);
    }

    const std::string localVersion = readTrim(joinPath(installDir, ".version"));
    patch([&](SessionView& v) {
        v.NewsTitle = title;
        v.NewsBody = news;
        v.RemoteVersion = release.TagName;
        v.LocalVersion = localVersion;
        v.Status = "Latest " + release.TagName;
        v.Error.clear();
    });

    ProgressFunc reporter =
        throttleProgress(kProgressInterval, [this](int64_t done, int64_t total) {
            patch([done, total](SessionView& v) { showProgress(v, done, total); });
        });
    Error updated;
    {
        FileLock lock = lockRoot("Latest " + release.TagName);
        updated = applyGameRelease(env, assets, reporter);
    }
    if (const Error& err = updated) {
        const bool installed = gameLooksInstalled(installDir);
        const std::string text = err.message();
        // Progress stays where the last report left it: a failure before any report keeps the
        // indeterminate bar from the check.
        patch([&](SessionView& v) {
            v.Busy = false;
            v.Error = text;
            v.Status = "Update failed";
            v.ProgressLabel = text;
            v.PlayEnabled = installed;
            if (installed) v.PlayLabel = "PLAY";
        });
        return;
    }

    const bool installed = gameLooksInstalled(installDir);
    patch([&](SessionView& v) {
        v.Busy = false;
        v.Progress = 1;
        v.LocalVersion = release.TagName;
        v.RemoteVersion = release.TagName;
        v.PlayEnabled = installed;
        v.PlayLabel = "PLAY";
        if (installed) {
            v.Status = "Ready";
            v.ProgressLabel = "Game is up to date";
            v.LogLine.clear();
        } else {
            v.Status = "No game build in this release";
            v.ProgressLabel = "Waiting for a game zip";
        }
    });

    startTask([this, assets] { selfUpdateLauncher(assets); });
}

void App::selfUpdateLauncher(const ReleaseAssets& release) {
    if (quit.load()) return;
    // Counts as work while it runs: its download must not be napped either.
    launcherUpdates_.fetch_add(1);
    struct Done {
        std::atomic<int>& n;
        ~Done() { n.fetch_sub(1); }
    } done{launcherUpdates_};
    // Out of sight: a wait for another launcher is only logged.
    FileLock lock = lockRootFolder(env.root);
    if (quit.load()) return;
    // Failures are logged by the update itself and never change the window.
    applyLauncherRelease(env, &release, {});
}

FileLock App::lockRoot(const std::string& statusAfter) {
    bool waited = false;
    FileLock lock = lockRootFolder(env.root, [&] {
        waited = true;
        patch([](SessionView& v) { v.Status = kWaitingForRoot; });
    });
    if (waited) patch([&](SessionView& v) { v.Status = statusAfter; });
    return lock;
}

}  // namespace ov
