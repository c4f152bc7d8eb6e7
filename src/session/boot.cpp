// The start-up task: the live sequence against the release service, and the launcher's own
// update that follows it.
#include <optional>
#include <string>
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
#include "rootdir/root_names.h"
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
        const std::string localVersion =
            readTrim(joinPath(app_.env.installDir(), kGameVersionName));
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

// How a start ends in the window. The endings differ only in these values, so one patch shows
// them all.
struct Ending {
    std::string status, label;
    std::string error;      // "" clears it
    std::string newsTitle;  // set: the news says the error under this title
    bool playable = false;
    std::optional<double> progress = 0;  // none: the bar stays where the last report left it
    std::optional<std::string> logLine, version;
};

void showEnding(SessionView& v, const Ending& e) {
    v.Busy = false;
    if (e.progress) v.Progress = *e.progress;
    v.Status = e.status;
    v.ProgressLabel = e.label;
    v.Error = e.error;
    if (!e.newsTitle.empty()) {
        v.NewsTitle = e.newsTitle;
        v.NewsBody = e.error;
    }
    if (e.logLine) v.LogLine = *e.logLine;
    if (e.version) v.LocalVersion = v.RemoteVersion = *e.version;
    v.PlayEnabled = e.playable;
    v.PlayLabel = "PLAY";
}

Ending endingOf(const StartOutcome& out, bool installed, const launcherEnv& env) {
    const char* noGame = "No game installed";
    switch (out.kind) {
        case StartOutcome::Kind::GameRunning:
            return {.status = kGameAlreadyRunning,
                    .label = "The update waits until the game has closed"};
        case StartOutcome::Kind::NotLocked:
            // Nothing in the folder was changed; the installed game may still be played.
            return {.status = installed ? "Not updated — local install" : "Cannot update",
                    .label = installed ? "Could not lock the launcher folder" : noGame,
                    .error = out.error.message(),
                    .newsTitle = "Not updated",
                    .playable = installed};
        case StartOutcome::Kind::Offline: {
            Ending e{.status = installed ? "Offline — local install" : "Cannot update",
                     .label = installed ? "Could not reach GitHub" : noGame,
                     .error = githubHint(out.error, env.token),
                     .newsTitle = "Offline",
                     .playable = installed};
            if (installed) e.logLine = out.error.message();
            return e;
        }
        case StartOutcome::Kind::UpdateFailed:
            // A failure before any report keeps the indeterminate bar from the check.
            return {.status = "Update failed",
                    .label = out.error.message(),
                    .error = out.error.message(),
                    .playable = installed,
                    .progress = std::nullopt};
        case StartOutcome::Kind::Ready:
            break;
    }
    if (!installed) {
        return {.status = "No game build in this release",
                .label = "Waiting for a game zip",
                .progress = 1,
                .version = out.release->TagName};
    }
    // A launcher that cannot replace itself plays as usual and says how to get updates.
    return {.status = env.selfUpdateBlocked.empty() ? std::string("Ready")
                                                    : std::string("Ready — ") + kMoveToApplications,
            .label = "Game is up to date",
            .playable = true,
            .progress = 1,
            .logLine = "",
            .version = out.release->TagName};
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
    const Ending ending = endingOf(out, gameLooksInstalled(env.installDir()), env);
    patch([&](SessionView& v) { showEnding(v, ending); });
    if (out.kind == StartOutcome::Kind::Ready) {
        startTask([this, assets = *out.assets] { selfUpdateLauncher(assets); });
    }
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
