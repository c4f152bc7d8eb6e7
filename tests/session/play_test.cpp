// The Play action: the launch guard, the Launching and Launch failed states, closing after a
// good launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/fsutil.h"
#include "session/app.h"
#include "session_fixture.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::gameScript;
using testing::installGame;
using testing::TaskQueue;
using testing::testApp;
using testing::ViewRecorder;

// The game notes each start in a file beside itself (it runs from its own folder), then keeps
// running well past the watch.
const std::string kLongRunningGame = gameScript("echo started >> starts.txt\nexec sleep 3");
// Exits well within the 300 ms watch that testApp sets, so the launch is judged a failure and the
// exit code 3 reaches the error text.
const std::string kCrashingGame = gameScript("exit 3");

// Counts the lines that the game script appended, one for each start. No file means that the game
// never ran, which is 0 and not an error.
int startsOf(const std::string& root) {
    const std::string exe = joinPath(joinPath(root, "game"), testing::gameRelPath());
    Result<std::string> s = readFile(joinPath(dirName(exe), "starts.txt"));
    if (!s) return 0;
    return int(std::count(s->begin(), s->end(), '\n'));
}

// Puts the app in the state where Play is allowed. Tests call it before attaching a ViewRecorder,
// so that this patch is not counted among the views that the launch produces.
void readyForPlay(App& app) {
    app.patch([](SessionView& v) {
        v.NewsBody = "Notes";
        v.Status = "Ready";
        v.Busy = false;
        v.Progress = 1;
        v.ProgressLabel = "Game is up to date";
        v.PlayEnabled = true;
        v.LocalVersion = "v1.0.0";
        v.RemoteVersion = "v1.0.0";
    });
}

void expectLaunching(const SessionView& v) {
    EXPECT_EQ(v.Status, "Launching");
    EXPECT_EQ(v.ProgressLabel, "Starting Orrin Vale…");
    EXPECT_EQ(v.Progress, -1);
    EXPECT_TRUE(v.Busy);
    EXPECT_FALSE(v.PlayEnabled);
}

TEST(Play, SuccessfulLaunchKeepsLaunchingUpAndCloses) {
    TempDir root;
    installGame(root.path(), kLongRunningGame);
    App* app = testApp(root.path());
    readyForPlay(*app);
    ViewRecorder rec(*app);

    // Called directly, play runs on this thread and returns after the watch is over, so the
    // results can be checked at once.
    app->play();

    std::vector<SessionView> views = rec.views();
    // A good launch makes a single patch: the window closes with Launching still showing, and no
    // later view brings Play back.
    ASSERT_EQ(views.size(), 1u);
    expectLaunching(views[0]);
    EXPECT_EQ(views[0].NewsBody, "Notes");
    EXPECT_TRUE(app->Closed());
    EXPECT_EQ(startsOf(root.path()), 1);

    app->play();  // the session is ending: nothing more happens
    EXPECT_EQ(rec.views().size(), 1u);
    EXPECT_EQ(startsOf(root.path()), 1);
}

TEST(Play, FailedLaunchesShowTheErrorAndStackInTheNotes) {
    TempDir root;
    installGame(root.path(), kCrashingGame);
    App* app = testApp(root.path());
    readyForPlay(*app);
    ViewRecorder rec(*app);

    app->play();
    app->play();  // allowed again after a failure

    const std::string err =
        "game closed immediately (exit 3): exit status 3\nCheck launcher.log next to this exe";
    std::vector<SessionView> views = rec.views();
    // Two failed launches leave two views each: Launching at 0 and 2, Launch failed at 1 and 3.
    ASSERT_EQ(views.size(), 4u);
    expectLaunching(views[0]);
    expectLaunching(views[2]);
    for (const SessionView& v : {views[1], views[3]}) {
        EXPECT_EQ(v.Status, "Launch failed");
        EXPECT_EQ(v.ProgressLabel, err);
        EXPECT_EQ(v.Error, err);
        EXPECT_EQ(v.Progress, 0);
        EXPECT_FALSE(v.Busy);
        EXPECT_TRUE(v.PlayEnabled);  // the game is still there
        EXPECT_EQ(v.PlayLabel, "PLAY");
        EXPECT_EQ(v.LocalVersion, "v1.0.0");
    }
    EXPECT_EQ(views[1].NewsBody, err + "\n\nNotes");
    // Each failure is put in front of whatever the notes held, so the newest error comes first and
    // the original text stays last.
    EXPECT_EQ(views[3].NewsBody, err + "\n\n" + err + "\n\nNotes");
    EXPECT_FALSE(app->Closed());
}

TEST(Play, WithoutAGameFailsAndStaysDisabled) {
    TempDir root;
    App* app = testApp(root.path());
    readyForPlay(*app);
    ViewRecorder rec(*app);

    app->play();

    std::vector<SessionView> views = rec.views();
    ASSERT_EQ(views.size(), 2u);
    const std::string err = "no game found in " + joinPath(root.path(), "game") +
                            " — wait for a GitHub release or copy a build into that folder";
    EXPECT_EQ(views[1].Status, "Launch failed");
    EXPECT_EQ(views[1].ProgressLabel, err);
    // Play is set anew after a failure by whether a game is there: off here with an empty root,
    // but on after a crash, since that game can be tried again.
    EXPECT_FALSE(views[1].PlayEnabled);
    EXPECT_FALSE(app->Closed());
}

TEST(Play, RepeatedRequestsLaunchOnce) {
    const struct {
        const char* name;
        void (*request)(App&);
    } cases[] = {
        {"double click",
         [](App& a) {
             // The point lies on the Play button; two full press and release pairs make two
             // requests.
             for (int i = 0; i < 2; ++i) {
                 a.MouseDown(900, 650);
                 a.MouseUp(900, 650);
             }
         }},
        {"held key",
         [](App& a) {
             // Return and space take turns, starting with return, so the guard must hold across
             // both keys.
             for (int i = 0; i < 6; ++i) a.Key(i % 2 ? "space" : "return");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        installGame(root.path(), kLongRunningGame);
        App* app = testApp(root.path());
        TaskQueue tasks(*app);
        readyForPlay(*app);
        ViewRecorder rec(*app);

        c.request(*app);  // all requests pass the first filter before any task runs
        // PlayEnabled stays true until a task patches the view, so at least two tasks get queued.
        // With fewer, the test would not reach the guard inside play.
        ASSERT_GE(tasks.size(), 2u);
        // The tasks race on separate threads; one must win and the others must leave without a
        // patch or a second start.
        tasks.runAllConcurrently();

        int launching = 0;
        for (const SessionView& v : rec.views()) launching += v.Status == "Launching";
        EXPECT_EQ(launching, 1);
        EXPECT_EQ(startsOf(root.path()), 1);
        EXPECT_TRUE(app->Closed());
    }
}

// Return has queued its task before Escape closes the session. The task has to check for that when
// it starts, so it neither shows Launching nor runs the game.
TEST(Play, EscapeBeforeTheTaskStartsLaunchesNothing) {
    TempDir root;
    installGame(root.path(), kLongRunningGame);
    App* app = testApp(root.path());
    TaskQueue tasks(*app);
    readyForPlay(*app);
    ViewRecorder rec(*app);

    app->Key("return");
    app->Key("escape");
    ASSERT_EQ(tasks.size(), 1u);
    tasks.runAllConcurrently();

    EXPECT_TRUE(rec.views().empty());
    EXPECT_EQ(app->snapshot().Status, "Ready");
    EXPECT_EQ(startsOf(root.path()), 0);
}

}  // namespace
}  // namespace ov
