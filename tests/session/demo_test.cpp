// The scripted demo and the choice between it and the live sequence.
#include "session/demo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/strings.h"
#include "session/app.h"
#include "session_fixture.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::TaskQueue;
using testing::testApp;
using testing::ViewRecorder;

// News is one string with paragraphs parted by blank lines; the loop cuts it at each double
// newline, and the last piece runs to the end because find returns npos there.
TEST(Demo, NewsHasFourParagraphsWithThreeBullets) {
    const std::string news = demoNews();
    EXPECT_EQ(news, trimSpace(news));
    std::vector<std::string> paragraphs;
    for (size_t start = 0;;) {
        size_t end = news.find("\n\n", start);
        paragraphs.push_back(
            news.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    ASSERT_EQ(paragraphs.size(), 4u);
    EXPECT_EQ(paragraphs[0].find('\n'), std::string::npos);
    EXPECT_EQ(paragraphs[3].find('\n'), std::string::npos);
    EXPECT_NE(paragraphs[3].find("PLAY"), std::string::npos);
    int bullets = 0;
    // Moving on by one byte is enough to get past the bullet just found, since the next search
    // then starts inside that bullet's bytes and cannot match it again.
    for (size_t at = 0; (at = paragraphs[2].find("• ", at)) != std::string::npos; at += 1)
        ++bullets;
    EXPECT_EQ(bullets, 3);
    // rfind with position 0 can match at the very start and nowhere else, so this checks that the
    // paragraph opens with a bullet.
    EXPECT_EQ(paragraphs[2].rfind("• ", 0), 0u);
}

TEST(Demo, ScriptRunsTwentySixStepsThenReadyWithoutFilesOrLog) {
    TempDir root;
    App* app = testApp(root.path());
    ViewRecorder rec(*app);

    // Everything the log would write goes to this file instead of standard output.
    TempDir logDir;
    const std::string logPath = joinPath(logDir.path(), "captured.log");
    int fd = ::open(logPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    resetLogForTesting(fd);
    app->bootDemo();
    // The log must be pointed back at standard output before fd is closed, or later tests would
    // log to a closed descriptor.
    resetLogForTesting(STDOUT_FILENO);
    ::close(fd);

    std::vector<SessionView> views = rec.views();
    // 28 views are one intro, 26 download steps and one final Ready view, each left by a single
    // patch.
    ASSERT_EQ(views.size(), 28u);

    const SessionView& intro = views.front();
    EXPECT_EQ(intro.NewsTitle, "Patch notes — demo");
    EXPECT_EQ(intro.NewsBody, demoNews());
    EXPECT_EQ(intro.Status, "Fetching latest build");
    EXPECT_EQ(intro.RemoteVersion, "v1.0.5");
    EXPECT_EQ(intro.LocalVersion, "v1.0.4");
    EXPECT_EQ(intro.Progress, 0);
    EXPECT_EQ(intro.ProgressLabel, "Preparing…");
    EXPECT_TRUE(intro.Busy);

    // Step i shows 4 * i percent, so the 26 steps run from 0% to 100% inclusive; the intro at
    // index 0 shifts them by one.
    for (int i = 0; i < 26; ++i) {
        const SessionView& v = views[1 + i];
        const int p = 4 * i;
        EXPECT_EQ(v.ProgressLabel, "Updating game  " + std::to_string(p) + "%");
        EXPECT_EQ(v.Progress, p / 100.0);
        EXPECT_EQ(v.Status, "Downloading");
        EXPECT_TRUE(v.Busy);
        EXPECT_FALSE(v.PlayEnabled);
        EXPECT_EQ(v.NewsTitle, intro.NewsTitle);
        EXPECT_EQ(v.Error, "");
    }
    // Index 13 is step 12, and 12 * 4 = 48 percent.
    EXPECT_EQ(views[13].Progress, 0.48);

    const SessionView& last = views.back();
    EXPECT_EQ(last.Progress, 1);
    EXPECT_EQ(last.ProgressLabel, "Ready");
    EXPECT_EQ(last.Status, "Game is up to date");
    EXPECT_EQ(last.LocalVersion, "v1.0.5");
    EXPECT_EQ(last.RemoteVersion, "v1.0.5");
    EXPECT_TRUE(last.PlayEnabled);
    EXPECT_EQ(last.PlayLabel, "PLAY");
    EXPECT_FALSE(last.Busy);
    EXPECT_EQ(last.LogLine, "Demo mode — PLAY launches the installed client if present");
    EXPECT_EQ(last.NewsBody, demoNews());
    EXPECT_EQ(last.Error, "");

    // The script must leave the root untouched: not even a game folder may appear.
    EXPECT_TRUE(testing::listFolder(root.path()).empty());
    Result<std::string> logged = readFile(logPath);
    ASSERT_TRUE(logged);
    EXPECT_EQ(*logged, "");
}

TEST(Demo, EscapeStopsTheScript) {
    TempDir root;
    App* app = testApp(root.path());
    ViewRecorder rec(*app);
    // The callback runs inside the patch that shows 48%, so Escape lands at a known step whatever
    // the timing.
    rec.onView([app](const SessionView& v) {
        if (v.ProgressLabel == "Updating game  48%") app->Key("escape");
    });
    app->bootDemo();

    std::vector<SessionView> views = rec.views();
    ASSERT_FALSE(views.empty());
    // The recorder would have caught a 52% view, so 48% being last proves that the script stopped
    // before its next patch.
    EXPECT_EQ(views.back().ProgressLabel, "Updating game  48%");
    EXPECT_TRUE(app->Closed());
    EXPECT_FALSE(app->snapshot().PlayEnabled);
}

TEST(Demo, PlayIsOffDuringTheScriptAndRealAfterIt) {
    TempDir root;
    App* app = testApp(root.path());
    // With tasks queued instead of run, a Play request that got through would show up as a count.
    TaskQueue tasks(*app);
    ViewRecorder rec(*app);
    // Return is pressed on all 26 download steps; PlayEnabled is false in each, so none may queue
    // a task.
    rec.onView([app](const SessionView& v) {
        if (v.Status == "Downloading") app->Key("return");
    });
    app->bootDemo();
    EXPECT_EQ(tasks.size(), 0u);

    // An empty callback is skipped by the recorder, which goes on recording.
    rec.onView(nullptr);
    app->Key("space");  // final state: Play is the real action, and no game is installed
    ASSERT_EQ(tasks.size(), 1u);
    tasks.runAllConcurrently();
    SessionView v = app->snapshot();
    EXPECT_EQ(v.Status, "Launch failed");
    EXPECT_FALSE(v.PlayEnabled);
    // A failed launch puts its error in front of the notes, so the body now starts with it.
    EXPECT_EQ(v.NewsBody.rfind("no game found in ", 0), 0u);
}

// Which switches ask for the demo is settled at start (startup tests); boot follows the mode.
TEST(BootChoice, DemoModeRunsTheScript) {
    TempDir root;
    App* app = testApp(root.path(), "", std::nullopt, LaunchMode::Demo);
    ViewRecorder rec(*app);
    app->startBoot();
    // startBoot hands the work to a background task; waiting for it makes the list of views
    // complete and keeps the task from outliving the test.
    testing::waitForTasks(*app);
    std::vector<SessionView> views = rec.views();
    ASSERT_FALSE(views.empty());
    EXPECT_EQ(views.front().Status, "Fetching latest build");
    EXPECT_EQ(views.back().LogLine, "Demo mode — PLAY launches the installed client if present");
}

}  // namespace
}  // namespace ov
