// The start-up task: the live sequence against the release service, and the launcher's own
// update that follows it.
#include <utility>

#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "install/locate.h"
#include "launch/start_sequence.h"
#include "release/github_hint.h"
#include "release/patch_notes.h"
#include "release/release_cache.h"
#include "rootdir/game_lock.h"
#include "rootdir/root_lock.h"
#include "selfupdate/app_bundle.h"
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

// The window's view of the start sequence: each report becomes one view step.
class WindowObserver final : public StartObserver {
  public:
    explicit WindowObserver(App& app) : app_(app) {}

    void waitingForRoot(const std::string& holder) override {
        app_.patch([&](SessionView& v) {
            v.Status = kWaitingForRoot;
            if (!holder.empty()) v.LogLine = "Held by " + holder;
        });
    }
    void rootLockTaken() override {
        app_.patch([](SessionView& v) {
            v.Status = "Checking for updates";
            v.LogLine.clear();
        });
    }
    void releaseFound(const ghRelease& release, const ReleaseAssets& assets,
                      ReleaseCache& cache) override {
        const std::string body = trimSpace(release.Body);
        std::string title =
            trimSpace(release.Name).empty() ? "Release " + release.TagName : release.Name;
        std::string news;
        if (Result<patchNotes> notes = fetchReleaseNotes(assets, app_.env.token, &cache)) {
            title = notes->Title;
            news = displayText(*notes);
        } else {
            logf("structured patch notes unavailable: %s", notes.error().message().c_str());
            news = plainNews(body.empty() ? kFallbackNews : body);
        }
        const std::string localVersion = readTrim(joinPath(app_.env.installDir(), ".version"));
        app_.patch([&](SessionView& v) {
            v.NewsTitle = title;
            v.NewsBody = news;
            v.RemoteVersion = release.TagName;
            v.LocalVersion = localVersion;
            v.Status = "Latest " + release.TagName;
            v.Error.clear();
        });
    }
    ProgressFunc progress() override {
        if (!reporter_) {
            reporter_ = throttleProgress(kProgressInterval, [this](int64_t done, int64_t total) {
                app_.patch([done, total](SessionView& v) { showProgress(v, done, total); });
            });
        }
        return reporter_;
    }

  private:
    App& app_;
    ProgressFunc reporter_;
};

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

    WindowObserver observer(*this);
    StartOutcome out = runStartSequence(env, observer);
    // Play takes the game's lock again when it is pressed; until then another launcher may
    // update the game.
    out.gameLock.release();
    const bool installed = gameLooksInstalled(installDir);

    switch (out.kind) {
        case StartOutcome::Kind::GameRunning:
            patch([](SessionView& v) {
                v.Busy = false;
                v.Progress = 0;
                v.Status = kGameAlreadyRunning;
                v.ProgressLabel = "The update waits until the game has closed";
                v.PlayEnabled = false;
                v.Error.clear();
            });
            return;
        case StartOutcome::Kind::NotLocked: {
            // Nothing in the folder was changed; the installed game may still be played.
            const std::string text = out.error.message();
            patch([&](SessionView& v) {
                v.Busy = false;
                v.Progress = 0;
                v.Error = text;
                v.NewsTitle = "Not updated";
                v.NewsBody = text;
                v.Status = installed ? "Not updated — local install" : "Cannot update";
                v.ProgressLabel =
                    installed ? "Could not lock the launcher folder" : "No game installed";
                v.PlayEnabled = installed;
                v.PlayLabel = "PLAY";
            });
            return;
        }
        case StartOutcome::Kind::Offline: {
            const std::string hint = githubHint(out.error, env.token);
            const std::string cause = out.error.message();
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
        case StartOutcome::Kind::UpdateFailed: {
            const std::string text = out.error.message();
            // Progress stays where the last report left it: a failure before any report keeps
            // the indeterminate bar from the check.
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
        case StartOutcome::Kind::Ready:
            break;
    }

    const std::string tag = out.release->TagName;
    patch([&](SessionView& v) {
        v.Busy = false;
        v.Progress = 1;
        v.LocalVersion = tag;
        v.RemoteVersion = tag;
        v.PlayEnabled = installed;
        v.PlayLabel = "PLAY";
        if (installed) {
            // A launcher that cannot replace itself plays as usual and says how to get updates.
            v.Status = env.selfUpdateBlocked.empty()
                           ? std::string("Ready")
                           : std::string("Ready — ") + kMoveToApplications;
            v.ProgressLabel = "Game is up to date";
            v.LogLine.clear();
        } else {
            v.Status = "No game build in this release";
            v.ProgressLabel = "Waiting for a game zip";
        }
    });

    startTask([this, assets = *out.assets] { selfUpdateLauncher(assets); });
}

void App::selfUpdateLauncher(const ReleaseAssets& release) {
    if (quit.load()) return;
    // Counts as work while it runs: its download must not be napped either.
    launcherUpdates_.fetch_add(1);
    struct Done {
        std::atomic<int>& n;
        ~Done() { n.fetch_sub(1); }
    } done{launcherUpdates_};
    // Failures are logged by the update itself and never change the window.
    stageLauncherUpdate(env, release);
}

}  // namespace ov
