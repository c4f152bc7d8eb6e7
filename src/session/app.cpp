#include "session/app.h"

#include <thread>
#include <utility>
#include <vector>

#include "core/buildinfo.h"
#include "core/fsutil.h"
#include "core/paths.h"
#include "render/layout.h"
#include "rootdir/root_names.h"

namespace ov {
namespace {

// Apps outlive every task that may still use them: they are kept here, reachable, until the
// process ends, and never destroyed (no static destructor runs while a task is alive).
std::mutex g_appsMu;
std::vector<App*>* g_apps = new std::vector<App*>;

SessionView initialView(const launcherEnv& env) {
    SessionView v;
    v.NewsTitle = "ORRIN VALE";
    v.NewsBody = "Checking the latest raid build…";
    v.Status = "Connecting to GitHub";
    v.LocalVersion = readTrim(joinPath(env.installDir(), kGameVersionName));
    v.Progress = -1;
    v.PlayLabel = "PLAY";
    v.Busy = true;
    v.LauncherVer = build::version;
    return v;
}

}  // namespace

App::App(launcherEnv e)
    : env(std::move(e)),
      ui_(newUI(layout::kWindowWidth, layout::kWindowHeight)),
      view(initialView(env)) {
    timing.gameWatch = env.gameWatch;
}

App* newApp(const launcherEnv& env) {
    App* app = new App(env);
    std::lock_guard<std::mutex> lock(g_appsMu);
    g_apps->push_back(app);
    return app;
}

void App::patch(const std::function<void(SessionView&)>& change) {
    SessionView after;
    {
        std::lock_guard<std::mutex> lock(mu);
        change(view);
        if (patchObserver) after = view;
    }
    dirty.store(true);
    if (patchObserver) patchObserver(after);
}

SessionView App::snapshot() const {
    std::lock_guard<std::mutex> lock(mu);
    return view;
}

void App::startTask(std::function<void()> task) {
    tasks_.fetch_add(1);
    auto run = [this, task = std::move(task)] {
        task();
        tasks_.fetch_sub(1);
    };
    if (runner_) {
        runner_(std::move(run));
    } else {
        std::thread(std::move(run)).detach();
    }
}

void App::startBoot() {
    startTask([this] { boot(); });
}

void App::startPlay() {
    startTask([this] { play(); });
}

void App::Tick() {
    if (Animating()) dirty.store(true);
}

bool App::Animating() {
    SessionView v = snapshot();
    // A NaN progress is not below 0, so it does not animate.
    return v.Busy || v.Progress < 0;
}

bool App::Dirty() { return dirty.load(); }

bool App::Working() { return launcherUpdates_.load() > 0 || snapshot().Busy; }

const Image& App::Frame() {
    // Cleared before the copy: a patch landing from here on is either in this frame or leaves
    // dirty set for the next one; none is lost.
    dirty.store(false);
    if (frameHook) frameHook();
    SessionView v = snapshot();
    return ui_->Paint(v);
}

void App::SetBackingScale(double scale) {
    if (ui_->setScale(scale)) dirty.store(true);
}

bool App::Closed() { return quit.load(); }

void App::RequestClose() { quit.store(true); }

void App::MouseDown(int x, int y) {
    ui_->SetMouse(x, y, true);
    dirty.store(true);
}

void App::MouseMove(int x, int y) {
    if (ui_->SetMouse(x, y, ui_->mouseDown)) dirty.store(true);
}

void App::MouseUp(int x, int y) {
    // What lies under the release decides; where the press was does not matter.
    const int hit = ui_->Hit(x, y);
    const bool wasDown = ui_->mouseDown;
    ui_->SetMouse(x, y, false);
    dirty.store(true);
    if (!wasDown) return;
    if (hit == UI::kHitPlay) {
        // Only a first filter: play itself lets a single launch through.
        if (snapshot().PlayEnabled) startPlay();
    } else if (hit == UI::kHitQuit) {
        RequestClose();
    }
}

void App::Key(std::string_view name) {
    if (name == "escape") {
        RequestClose();
    } else if (name == "return" || name == "space") {
        if (snapshot().PlayEnabled) startPlay();
    }
}

void App::Wheel(int step) {
    if (ui_->ScrollNews(step)) dirty.store(true);
}

}  // namespace ov
