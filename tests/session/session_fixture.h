// Shared pieces of the session tests: Apps with short waits, a recorder of the views that
// patches produce, a task queue that decides when background tasks run, and game fixtures.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/fsutil.h"
#include "core/launcher_env.h"
#include "core/paths.h"
#include "core/target.h"
#include "session/app.h"

namespace ov::testing {

// Polls cond for up to 30 s; the bound only keeps a broken build from hanging.
inline bool waitUntil(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The release service root new sessions use; a test's local service sets it while it runs.
inline std::string& sessionAPIRoot() {
    static std::string root;
    return root;
}

inline launcherEnv envFor(const std::string& root, const std::string& token = "",
                          LaunchMode mode = LaunchMode::Window) {
    launcherEnv env{joinPath(root, "orrin-vale-launcher"), root, "maelbrook/orrin-vale", token};
    env.apiRoot = sessionAPIRoot();
    env.mode = mode;
    return env;
}

// Apps are never freed, as in the launcher; every test waits for its tasks before it ends.
inline App* testApp(const std::string& root, const std::string& token = "",
                    const std::optional<MinisignKey>& releaseKey = {},
                    LaunchMode mode = LaunchMode::Window) {
    launcherEnv env = envFor(root, token, mode);
    env.releaseKey = releaseKey;
    App* app = newApp(env);
    app->timing.gameWatch = std::chrono::milliseconds(300);
    app->timing.demoIntro = std::chrono::milliseconds(1);
    app->timing.demoStep = std::chrono::milliseconds(1);
    return app;
}

inline void waitForTasks(App& app) {
    ASSERT_TRUE(waitUntil([&] { return app.pendingTasks() == 0; }));
}

// Records every view a patch leaves behind, in order.
class ViewRecorder {
  public:
    explicit ViewRecorder(App& app) : log_(std::make_shared<Log>()) {
        app.patchObserver = [log = log_](const SessionView& v) {
            std::function<void(const SessionView&)> then;
            {
                std::lock_guard<std::mutex> lock(log->mu);
                log->views.push_back(v);
                then = log->then;
            }
            if (then) then(v);
        };
    }
    // Runs after each recorded view, on the patching task.
    void onView(std::function<void(const SessionView&)> f) {
        std::lock_guard<std::mutex> lock(log_->mu);
        log_->then = std::move(f);
    }
    std::vector<SessionView> views() const {
        std::lock_guard<std::mutex> lock(log_->mu);
        return log_->views;
    }

  private:
    struct Log {
        std::mutex mu;
        std::vector<SessionView> views;
        std::function<void(const SessionView&)> then;
    };
    std::shared_ptr<Log> log_;
};

// A task runner that only queues; the test runs the tasks when it wants to.
class TaskQueue {
  public:
    explicit TaskQueue(App& app) : q_(std::make_shared<Queue>()) {
        app.setTaskRunner([q = q_](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(q->mu);
            q->tasks.push_back(std::move(task));
        });
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(q_->mu);
        return q_->tasks.size();
    }
    // Runs every queued task at once, each on its own thread, and waits for all of them.
    void runAllConcurrently() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(q_->mu);
            tasks.swap(q_->tasks);
        }
        std::vector<std::thread> threads;
        for (auto& t : tasks) threads.emplace_back(std::move(t));
        for (auto& t : threads) t.join();
    }

  private:
    struct Queue {
        std::mutex mu;
        std::deque<std::function<void()>> tasks;
    };
    std::shared_ptr<Queue> q_;
};

// Where the game executable goes inside the game folder, so the search finds it on this target.
inline std::string gameRelPath() {
    return std::string(kTargetOS) == "darwin" ? "OrrinVale.app/Contents/MacOS/OrrinVale"
                                              : "orrin-vale";
}

// A game whose body is the given shell script; it runs from its own folder.
inline std::string gameScript(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

inline void installGame(const std::string& root, const std::string& script,
                        const std::string& marker = "") {
    const std::string gameDir = joinPath(root, "game");
    const std::string exe = joinPath(gameDir, gameRelPath());
    ASSERT_FALSE(mkdirAll(dirName(exe), 0755));
    ASSERT_FALSE(writeFile(exe, script, 0755));
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    if (!marker.empty()) {
        ASSERT_FALSE(writeFile(joinPath(gameDir, ".version"), marker + "\n", 0644));
    }
}

}  // namespace ov::testing

namespace ov {
inline void PrintTo(const SessionView& v, std::ostream* os) {
    *os << "{Status=\"" << v.Status << "\" ProgressLabel=\"" << v.ProgressLabel
        << "\" Progress=" << v.Progress << " Busy=" << v.Busy << " PlayEnabled=" << v.PlayEnabled
        << "}";
}
}  // namespace ov
