// The window loop's side of the session: repaint flags, pointer and keys, scrolling, frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/buildinfo.h"
#include "session/app.h"
#include "session_fixture.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::TaskQueue;
using testing::testApp;

// The pointer tests aim at fixed window coordinates, so a layout change that moves the buttons
// needs new values here.
constexpr int kPlayX = 900, kPlayY = 650;  // inside the Play button of the 1080 x 720 layout
constexpr int kQuitX = 700, kQuitY = 650;  // inside the Quit button
constexpr int kNoneX = 100, kNoneY = 100;  // on the artwork

// Brings the app to rest: not busy and with a progress that is not negative, so nothing animates,
// then paints once to clear the repaint flag. Whatever a test sees in Dirty afterwards comes from
// its own input.
void settle(App& app, bool playEnabled) {
    app.patch([&](SessionView& v) {
        v.Busy = false;
        v.Progress = 1;
        v.PlayEnabled = playEnabled;
    });
    (void)app.Frame();
}

TEST(SessionInput, NewAppPaintsFirstAndAnimates) {
    TempDir root;
    ASSERT_FALSE(mkdirAll(joinPath(root.path(), "game"), 0755));
    // The marker is written before the app is created because the first view already carries the
    // installed version. The spaces and newline around it must be trimmed: "  v1.2.0\n" is shown
    // as "v1.2.0".
    ASSERT_FALSE(writeFile(joinPath(root.path(), "game/.version"), "  v1.2.0\n", 0644));
    App* app = testApp(root.path());

    SessionView v = app->snapshot();
    EXPECT_EQ(v.NewsTitle, "ORRIN VALE");
    EXPECT_EQ(v.NewsBody, "Checking the latest raid build…");
    EXPECT_EQ(v.Status, "Connecting to GitHub");
    EXPECT_EQ(v.LocalVersion, "v1.2.0");
    EXPECT_EQ(v.RemoteVersion, "");
    // A negative progress means that no fraction is known yet; it counts as animating even when
    // the app is not busy.
    EXPECT_EQ(v.Progress, -1);
    EXPECT_EQ(v.PlayLabel, "PLAY");
    EXPECT_FALSE(v.PlayEnabled);
    EXPECT_TRUE(v.Busy);
    EXPECT_EQ(v.LauncherVer, build::version);
    EXPECT_TRUE(app->Dirty());
    EXPECT_TRUE(app->Animating());
    EXPECT_FALSE(app->Closed());

    const Image& frame = app->Frame();
    EXPECT_EQ(frame.bounds(), rect(0, 0, 1080, 720));
    EXPECT_FALSE(app->Dirty());
    app->Tick();  // busy: every pass repaints
    EXPECT_TRUE(app->Dirty());
}

TEST(SessionInput, TickRepaintsOnlyWhileAnimating) {
    TempDir root;
    App* app = testApp(root.path());
    // The rule under test is busy or progress below 0. Comparing NaN with 0 is false, so a NaN
    // progress alone must not keep the window repainting.
    const struct {
        bool busy;
        double progress;
        bool animating;
    } cases[] = {
        {false, 0, false},
        {false, 1, false},
        {false, std::numeric_limits<double>::quiet_NaN(), false},  // not below 0
        {false, -0.5, true},
        {true, 0.5, true},
    };
    for (const auto& c : cases) {
        app->patch([&](SessionView& v) {
            v.Busy = c.busy;
            v.Progress = c.progress;
        });
        (void)app->Frame();
        EXPECT_EQ(app->Animating(), c.animating) << c.busy << " " << c.progress;
        app->Tick();
        // The frame painted above cleared the flag set by the patch, so this result is due to Tick
        // alone.
        EXPECT_EQ(app->Dirty(), c.animating) << c.busy << " " << c.progress;
    }
}

TEST(SessionInput, PressAndReleaseCombinations) {
    // A button acts on the release, provided that some press came before it, and the release point
    // picks the button. So press on Play and release on Quit quits, while a release with no press
    // does nothing even over an enabled button.
    const struct {
        const char* name;
        bool press;
        int downX, downY, upX, upY;
        bool playEnabled;
        size_t playTasks;
        bool quit;
    } cases[] = {
        {"release on Play without a press", false, 0, 0, kPlayX, kPlayY, true, 0, false},
        {"press elsewhere, release on Play", true, kNoneX, kNoneY, kPlayX, kPlayY, true, 1, false},
        {"press on Play, release elsewhere", true, kPlayX, kPlayY, kNoneX, kNoneY, true, 0, false},
        {"press on Play, release on Quit", true, kPlayX, kPlayY, kQuitX, kQuitY, true, 0, true},
        {"click on a disabled Play", true, kPlayX, kPlayY, kPlayX, kPlayY, false, 0, false},
        {"click on Quit", true, kQuitX, kQuitY, kQuitX, kQuitY, false, 0, true},
        {"release on Quit without a press", false, 0, 0, kQuitX, kQuitY, true, 0, false},
        {"click on nothing", true, kNoneX, kNoneY, kNoneX, kNoneY, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        App* app = testApp(root.path());
        // The queue holds the Play tasks without running them, so its size counts accepted
        // requests and no launch is attempted.
        TaskQueue tasks(*app);
        settle(*app, c.playEnabled);
        if (c.press) {
            app->MouseDown(c.downX, c.downY);
            EXPECT_TRUE(app->Dirty());
            EXPECT_TRUE(app->ui().mouseDown);
            (void)app->Frame();
        }
        app->MouseUp(c.upX, c.upY);
        // The press was painted in between, so the flag seen here was raised by the release
        // itself.
        EXPECT_TRUE(app->Dirty());
        EXPECT_FALSE(app->ui().mouseDown);
        EXPECT_EQ(app->ui().mouseX, c.upX);
        EXPECT_EQ(app->ui().mouseY, c.upY);
        EXPECT_EQ(tasks.size(), c.playTasks);
        EXPECT_EQ(app->Closed(), c.quit);
    }
}

TEST(SessionInput, KeysMatchExactly) {
    // Names are compared with their case: "escape" quits but "Escape" does nothing. Escape works
    // with Play off, while return and space need it on.
    const struct {
        const char* key;
        bool playEnabled;
        size_t playTasks;
        bool quit;
    } cases[] = {
        {"escape", false, 0, true},  {"return", true, 1, false}, {"space", true, 1, false},
        {"return", false, 0, false}, {"space", false, 0, false}, {"Escape", true, 0, false},
        {"ESCAPE", true, 0, false},  {"RETURN", true, 0, false}, {"Space", true, 0, false},
        {"enter", true, 0, false},   {"", true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("key \"") + c.key + "\" play " + (c.playEnabled ? "on" : "off"));
        TempDir root;
        App* app = testApp(root.path());
        TaskQueue tasks(*app);
        settle(*app, c.playEnabled);
        app->Key(c.key);
        EXPECT_EQ(tasks.size(), c.playTasks);
        EXPECT_EQ(app->Closed(), c.quit);
        EXPECT_FALSE(app->Dirty());  // keys themselves repaint nothing
    }
}

// Escape does not depend on the session being idle, so a launch or download in progress cannot
// hold the window open.
TEST(SessionInput, EscapeEndsTheSessionWhileBusy) {
    TempDir root;
    App* app = testApp(root.path());
    app->patch([](SessionView& v) { v.Status = "Launching"; });  // still busy
    app->Key("escape");
    EXPECT_TRUE(app->Closed());
    app->Key("escape");  // stays set
    EXPECT_TRUE(app->Closed());
}

TEST(SessionInput, MouseMoveRepaintsOnlyOnANewPosition) {
    TempDir root;
    App* app = testApp(root.path());
    settle(*app, false);
    app->MouseMove(10, 20);
    EXPECT_TRUE(app->Dirty());
    (void)app->Frame();
    app->MouseMove(10, 20);
    EXPECT_FALSE(app->Dirty());
    // Unlike a move, a press changes the button state even where the pointer stays put, so it
    // needs a repaint.
    app->MouseDown(10, 20);  // a press at the same place still repaints
    EXPECT_TRUE(app->Dirty());
    (void)app->Frame();
    app->MouseMove(11, 20);  // dragging keeps the button down
    EXPECT_TRUE(app->Dirty());
    EXPECT_TRUE(app->ui().mouseDown);
}

TEST(SessionInput, WheelRepaintsOnlyWhenTheOffsetMoves) {
    TempDir root;
    App* app = testApp(root.path());
    settle(*app, false);
    app->Wheel(28);  // nothing to scroll yet
    EXPECT_FALSE(app->Dirty());

    // 80 lines are more than the news area can show, which gives the wheel something to scroll.
    std::string longNotes;
    for (int i = 0; i < 80; ++i) longNotes += "Line " + std::to_string(i) + " of the notes\n";
    app->patch([&](SessionView& v) { v.NewsBody = longNotes; });
    (void)app->Frame();
    // The limit must be above 28: with exactly 28, the single step below would already reach the
    // bottom and the clamping check after it would see no movement.
    ASSERT_GT(app->ui().newsMaxScroll, 28);

    app->Wheel(-28);  // already at the top
    EXPECT_FALSE(app->Dirty());
    app->Wheel(28);
    EXPECT_TRUE(app->Dirty());
    EXPECT_EQ(app->ui().newsScroll, 28);
    (void)app->Frame();
    // Twice the limit overshoots from any offset. With a limit of 500, for example, 28 + 1000 is
    // cut back to 500; the offset still moved, so a repaint is due.
    app->Wheel(app->ui().newsMaxScroll * 2);  // clamps at the bottom
    EXPECT_TRUE(app->Dirty());
    EXPECT_EQ(app->ui().newsScroll, app->ui().newsMaxScroll);
    (void)app->Frame();
    app->Wheel(28);  // at the bottom
    EXPECT_FALSE(app->Dirty());
}

TEST(SessionInput, PatchDuringFrameIsPaintedAndRepaintedOnceMore) {
    TempDir root;
    App* app = testApp(root.path());
    // The clock is frozen so that anything drawn from the time looks the same in both frames
    // compared below.
    app->ui().clockMillis = [] { return int64_t(0); };
    settle(*app, false);
    app->patch([](SessionView& v) {
        v.Progress = 0.5;
        v.Status = "before";
    });

    // The hook patches the view in the middle of Frame. The flag raised by that patch has to
    // survive the paint, so Frame must not clear it after this point or the change could stay
    // unseen.
    app->frameHook = [app] {
        app->patch([](SessionView& v) { v.Status = "landed while painting"; });
    };
    // Frame returns a reference, so the first picture is cloned before the next paint can draw
    // over it.
    Image first = app->Frame().clone();
    // Without the hook the second paint sees no new patch, which is why the flag can be expected
    // to stay clear after it.
    app->frameHook = nullptr;
    EXPECT_TRUE(app->Dirty()) << "the late patch must cause one more paint";

    // Painting the same view again gives the same pixels, so the first frame already showed
    // the late patch; had it missed the patch, the status line would differ.
    const Image& second = app->Frame();
    EXPECT_FALSE(app->Dirty());
    ASSERT_EQ(first.bounds(), second.bounds());
    bool same = true;
    for (int y = 0; y < 720 && same; ++y) {
        // A row is compared over 1080 * 4 = 4320 values, four for each pixel, and the loop stops
        // at the first row that differs.
        same = std::equal(first.row(y), first.row(y) + 1080 * 4, second.row(y));
    }
    EXPECT_TRUE(same);
}

}  // namespace
}  // namespace ov
