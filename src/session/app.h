// The window session: one App per process holds everything the window shows (a SessionView
// under mu) and the operations the window loop calls on the main thread. Slow work (the start-up
// sequence, Play, the launcher's own update) runs on detached background tasks that reach the
// view only through patch and snapshot, and the session flags only through the atomics and
// playMu. The process never waits for those tasks, so an App is never freed.
//
// Lock order: a progress throttle's mutex may be held while patch takes mu; nothing else is ever
// held together with another lock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/launcher_env.h"
#include "host/window_app.h"
#include "release/github.h"
#include "release/release_assets.h"
#include "render/image.h"
#include "render/session_view.h"
#include "render/ui.h"

namespace ov {

class App final : public WindowApp {
  public:
    // Use newApp: the launcher creates one App and keeps it for the life of the process.
    explicit App(launcherEnv env);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Window loop operations, main thread only (RequestClose: any thread).
    void Tick() override;
    bool Animating() override;
    bool Dirty() override;
    const Image& Frame() override;
    void SetBackingScale(double scale) override;
    // A step under way (Busy), or the launcher's own update staging in the background.
    bool Working() override;
    bool Closed() override;
    void RequestClose() override;
    void MouseDown(int x, int y) override;
    void MouseMove(int x, int y) override;
    void MouseUp(int x, int y) override;
    void Key(std::string_view name) override;
    void Wheel(int step) override;

    // Applies one whole step to the view under mu, then marks a repaint due. The change must be
    // short and must not call patch or snapshot.
    void patch(const std::function<void(SessionView&)>& change);
    SessionView snapshot() const;

    // The start-up task: the demo script when asked for by "-demo" or ORRIN_VALE_LAUNCHER_DEMO,
    // else the live sequence.
    void boot();
    // Runs boot on a new background task.
    void startBoot();
    // Latest release, patch notes, game update with progress, then Play; ends in a final state
    // with Busy false and starts the launcher's own update after a successful check.
    void bootLive();
    // A scripted run through the screens; no network, no file, no log line.
    void bootDemo();
    // Starts the installed game and watches it; at most one launch runs, and a successful one
    // ends the session.
    void play();
    // Stages a newer launcher from release for the next start, unless the session is ending.
    void selfUpdateLauncher(const ReleaseAssets& release);

    const launcherEnv env;

    // Waits the session makes. Tests shorten them; set them before any task starts.
    struct Timing {
        std::chrono::milliseconds gameWatch{3000};  // how long a started game must keep running
        std::chrono::milliseconds closeDelay{250};  // pause between a good launch and closing
        std::chrono::milliseconds demoIntro{400};   // demo: introduction before the bar moves
        std::chrono::milliseconds demoStep{28};     // demo: between two progress steps
    };
    Timing timing;

    // How background tasks are started: a detached thread unless a test supplies a runner (for
    // example one that queues tasks so it can decide when they run). Set before any task starts.
    using TaskRunner = std::function<void(std::function<void()>)>;
    void setTaskRunner(TaskRunner runner) { runner_ = std::move(runner); }
    // Tasks started and not yet finished (queued ones included).
    int pendingTasks() const { return tasks_.load(); }

    // For tests: called after every patch, outside mu, with a copy of the view that patch made.
    std::function<void(const SessionView&)> patchObserver;
    // For tests: runs inside Frame between clearing dirty and taking the snapshot.
    std::function<void()> frameHook;

    // The renderer state; main thread only.
    UI& ui() { return *ui_; }

  private:
    void startTask(std::function<void()> task);
    void startPlay();

    std::unique_ptr<UI> ui_;
    mutable std::mutex mu;
    SessionView view;
    std::atomic<bool> dirty{true};
    std::atomic<bool> quit{false};
    std::mutex playMu;
    bool playing = false;

    TaskRunner runner_;
    std::atomic<int> tasks_{0};
    std::atomic<int> launcherUpdates_{0};
};

// Creates the session (renderer at 1080 x 720, initial view). The App lives until the process
// ends. Touches no network.
App* newApp(const launcherEnv& env);

// Creates the App, starts boot on a background task and runs the window loop on the calling
// thread, which must be the process's main thread. Returns the loop's error, if any.
Error runGUI(const launcherEnv& env);

}  // namespace ov
