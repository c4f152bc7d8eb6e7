// The session in its window: the real App, painted by the real renderer, driven through the
// window loop by scripted platform input the way a Mac delivers it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/standin/platform.h"
#include "host/standin/scripted_backend.h"
#include "session/app.h"
#include "session_fixture.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using namespace standin;
using testing::TaskQueue;
using testing::testApp;

constexpr double kContentHeight = 720;

// An App at rest with Play enabled and patch notes long enough to scroll; no task ever runs.
struct ReadyApp {
    ReadyApp() : app(testApp(root.path())), tasks(*app) {
        std::string notes;
        for (int i = 1; i <= 80; ++i) notes += "Line " + std::to_string(i) + " of the notes.\n";
        app->patch([&](SessionView& v) {
            v.Busy = false;
            v.Progress = 1;
            v.PlayEnabled = true;
            v.NewsBody = notes;
        });
        (void)app->Frame();  // lays the screen out
    }
    // A point of the Play (or Quit) button, in AppKit's window coordinates.
    PlatformEvent overPlay(unsigned long type = kMouseMoved) const {
        return over(app->ui().playRect, type);
    }
    PlatformEvent overQuit(unsigned long type) const { return over(app->ui().quitRect, type); }
    static PlatformEvent over(const Rect& r, unsigned long type) {
        return mouseEvent(type, (r.Min.X + r.Max.X) / 2, kContentHeight - (r.Min.Y + r.Max.Y) / 2);
    }
    // Runs the window over the script, on a screen of the given scale; the loop must end
    // without error.
    std::shared_ptr<ScriptedBackend> run(std::vector<ScriptStep> script, double scale = 1) {
        auto b = std::make_shared<ScriptedBackend>(std::move(script));
        b->scale = scale;
        installBackend(b);
        Error err = runWindow(*app);
        installBackend(nullptr);
        EXPECT_FALSE(err) << err.message();
        EXPECT_EQ(tasks.size(), 0u) << "nothing here starts Play";
        return b;
    }

    TempDir root;
    App* app;
    TaskQueue tasks;
};

TEST(WindowSession, HoverOverPlayChangesTheButtonAndKeysNeverBeep) {
    ReadyApp s;
    auto b = s.run({kNoEvent, s.overPlay(), keyEvent("x"), keyEvent(std::string(kUpArrowText)),
                    keyEvent("\t")});
    ASSERT_GE(b->frames.size(), 3u);
    const Rect& r = s.app->ui().playRect;
    auto playPixels = [&](const ScriptedBackend::Frame& f) {
        std::vector<uint8_t> out;
        for (int y = r.Min.Y; y < r.Max.Y; ++y) {
            const auto* row = f.bgra.data() + (size_t(y) * size_t(f.width) + size_t(r.Min.X)) * 4;
            out.insert(out.end(), row, row + size_t(r.dx()) * 4);
        }
        return out;
    };
    // Frame 0 at set-up, then one after the move.
    EXPECT_TRUE(playPixels(b->frames[0]) != playPixels(b->frames[1]))
        << "the button shows the hover";
    EXPECT_EQ(b->beeps, 0);
}

TEST(WindowSession, CommandQEndsTheSession) {
    ReadyApp s;
    auto b = s.run({kNoEvent, keyEvent("q", kCommandKeyMask), kNoEvent, kNoEvent});
    EXPECT_TRUE(s.app->Closed());
    EXPECT_EQ(b->polls, 2) << "the loop ended at the turn after Command-Q";
    EXPECT_EQ(b->beeps, 0);
}

TEST(WindowSession, MinimiseAndRestoreKeepTheSessionUntilTheWindowIsClosed) {
    ReadyApp s;
    auto b = s.run({miniaturizeButtonEvent(), kNoEvent, kNoEvent,
                    systemEvent(SystemAction::DeminiaturizeWindow), kNoEvent, closeButtonEvent(),
                    kNoEvent});
    EXPECT_TRUE(s.app->Closed());
    EXPECT_EQ(b->polls, 6) << "the close button ended the session, not the minimise button";
}

TEST(WindowSession, TitleBarDragChangesNothing) {
    ReadyApp plain;
    auto hovered = plain.run({plain.overPlay()});
    ReadyApp dragged;
    auto b = dragged.run({titleBarDragEvent(), kNoEvent, dragged.overPlay()});
    EXPECT_FALSE(dragged.app->ui().mouseDown) << "the drag left no press behind";
    ASSERT_FALSE(hovered->frames.empty());
    ASSERT_FALSE(b->frames.empty());
    EXPECT_TRUE(b->frames.back().bgra == hovered->frames.back().bgra)
        << "hovering Play after a drag of the title bar looks as it does without one";
}

TEST(WindowSession, TrackpadScrollingMovesTheNotesByTheAddedUpDeltas) {
    ReadyApp s;
    ASSERT_GT(s.app->ui().newsMaxScroll, 600) << "the notes must be long enough to tell";
    // Two fingers up the trackpad: twenty deltas of 7 points, then a momentum tail.
    std::vector<ScriptStep> script;
    for (int i = 0; i < 20; ++i) script.push_back(preciseScrollEvent(-7));
    for (double p : {-4.0, -2.0, -1.0, -0.5, -0.5}) script.push_back(preciseScrollEvent(p));
    s.run(script);
    // 148 points added up: five steps of 28, with 8 points left over.
    EXPECT_EQ(s.app->ui().newsScroll, 140);
}

// The pixels of r (points) in a presented frame of the given scale.
std::vector<uint8_t> pixelsOf(const ScriptedBackend::Frame& f, const Rect& r, int scale) {
    std::vector<uint8_t> out;
    for (int y = r.Min.Y * scale; y < r.Max.Y * scale; ++y) {
        const auto* row =
            f.bgra.data() + (size_t(y) * size_t(f.width) + size_t(r.Min.X * scale)) * 4;
        out.insert(out.end(), row, row + size_t(r.dx() * scale) * 4);
    }
    return out;
}

TEST(WindowSession, ARetinaScreenGetsTwiceThePixelsAndAPlainOneTheUsualFrame) {
    ReadyApp s;
    auto b = s.run({kNoEvent, moveToScreenEvent(1), kNoEvent, moveToScreenEvent(2), kNoEvent}, 2);
    ASSERT_EQ(b->frames.size(), 3u) << "the first frame, then one after each move";
    const int want[3][3] = {{2160, 1440, 2}, {1080, 720, 1}, {2160, 1440, 2}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b->frames[size_t(i)].width, want[i][0]);
        EXPECT_EQ(b->frames[size_t(i)].height, want[i][1]);
        EXPECT_EQ(b->frames[size_t(i)].contentsScale, want[i][2]);
        EXPECT_EQ(b->frames[size_t(i)].backingScale, want[i][2]);
    }
    EXPECT_TRUE(b->frames[0].bgra == b->frames[2].bgra) << "back on the Retina screen, the same";

    // The frame on the plain screen is the one a window that never left it shows.
    ReadyApp plain;
    auto p = plain.run({});
    ASSERT_FALSE(p->frames.empty());
    EXPECT_TRUE(b->frames[1].bgra == p->frames.back().bgra);
}

TEST(WindowSession, AClickAtAPointHitsTheSameButtonAtEitherScale) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        ReadyApp s;
        auto b = s.run(
            {kNoEvent, s.overQuit(kLeftMouseDown), s.overQuit(kLeftMouseUp), kNoEvent, kNoEvent},
            scale);
        EXPECT_TRUE(s.app->Closed()) << "the release on Quit ended the session";
        EXPECT_EQ(b->polls, 3);
        ASSERT_EQ(b->frames.size(), 3u);
        // The press shows on the Quit button's own pixels at this scale.
        const Rect quit = s.app->ui().quitRect;
        EXPECT_EQ(b->frames[1].width, 1080 * scale);
        EXPECT_TRUE(pixelsOf(b->frames[0], quit, scale) != pixelsOf(b->frames[1], quit, scale));
        EXPECT_TRUE(pixelsOf(b->frames[0], s.app->ui().playRect, scale) ==
                    pixelsOf(b->frames[1], s.app->ui().playRect, scale));
    }
}

TEST(WindowSession, DockQuitEndsTheSessionAndASlowWheelNotchScrolls) {
    ReadyApp s;
    auto b = s.run({scrollEvent(-0.1), systemEvent(SystemAction::QuitApp), kNoEvent, kNoEvent});
    EXPECT_EQ(s.app->ui().newsScroll, 28) << "a wheel notch of 0.1 toward the user";
    EXPECT_TRUE(s.app->Closed());
    EXPECT_EQ(b->polls, 2) << "the loop ended at the turn after the Dock's Quit";
    EXPECT_TRUE(b->cancelledQuits.empty());
}

TEST(WindowSession, LogoutRestartAndShutdownEndTheSessionWithoutCancellingThem) {
    for (QuitReason reason : {QuitReason::Logout, QuitReason::Restart, QuitReason::Shutdown}) {
        SCOPED_TRACE(std::string(quitReasonName(reason)));
        ReadyApp s;
        auto b = s.run({kNoEvent, quitEvent(reason), kNoEvent, kNoEvent});
        EXPECT_TRUE(s.app->Closed());
        EXPECT_EQ(b->polls, 2) << "the loop ended at the turn of the quit";
        EXPECT_EQ(b->cancelledQuits, std::vector<std::string>{});
    }
}

// Plays the start-up task's part: the update under way reaches Ready at the given poll.
class UpdateThenReady : public ScriptedBackend {
  public:
    UpdateThenReady(App& app, int readyAt)
        : ScriptedBackend(std::vector<ScriptStep>(6, kNoEvent)), app_(app), readyAt_(readyAt) {}
    std::optional<PlatformEvent> poll(double waitSeconds) override {
        if (polls + 1 == readyAt_) {
            app_.patch([](SessionView& v) {
                v.Busy = false;
                v.Progress = 1;
                v.Status = "Ready";
                v.PlayEnabled = true;
            });
        }
        return ScriptedBackend::poll(waitSeconds);
    }

  private:
    App& app_;
    int readyAt_;
};

TEST(WindowSession, AnActivityIsHeldWhileUpdatingAndEndsAtReady) {
    TempDir root;
    App* app = testApp(root.path());
    TaskQueue tasks(*app);
    app->patch([](SessionView& v) {
        v.Busy = true;
        v.Status = "Updating";
        v.Progress = 0.5;
    });
    auto b = std::make_shared<UpdateThenReady>(*app, 3);
    installBackend(b);
    ASSERT_FALSE(runWindow(*app));
    installBackend(nullptr);
    ASSERT_EQ(b->activities.size(), 1u);
    EXPECT_EQ(b->activities[0].options, kActivityUserInitiated);
    EXPECT_EQ(b->activities[0].begun, 0) << "held from the window's first frame";
    EXPECT_EQ(b->activities[0].ended, 3) << "ended at the turn that saw Ready";
}

}  // namespace
}  // namespace ov
