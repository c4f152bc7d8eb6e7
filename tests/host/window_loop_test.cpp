// The window loop against the scripted stand-in backend: set-up, input translation, when
// frames are presented, and how the loop ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "fake_app.h"
#include "host/standin/platform.h"
#include "host/standin/runtime.h"
#include "host/standin/scripted_backend.h"
#include "host/window_app.h"

namespace ov {
namespace {

using namespace standin;

// The backend goes to the platform and also back to the caller. A test can therefore set fields
// such as inBundle or scale between install and runWindow, and can still read what was recorded
// after the loop has ended.
std::shared_ptr<ScriptedBackend> install(std::vector<ScriptStep> script) {
    auto b = std::make_shared<ScriptedBackend>(std::move(script));
    installBackend(b);
    return b;
}

class WindowLoop : public ::testing::Test {
  protected:
    // GoogleTest calls this even after a failed ASSERT has left the test body early, so a backend
    // with altered settings does not stay installed for the next test.
    void TearDown() override { installBackend(nullptr); }

    // Runs the loop over the script and expects it to end without error.
    std::shared_ptr<ScriptedBackend> run(std::vector<ScriptStep> script) {
        auto b = install(std::move(script));
        // Error converts to true when it holds a failure. The check below is an EXPECT, so the
        // backend is returned even then and the caller's own checks still report what happened.
        Error err = runWindow(app);
        EXPECT_FALSE(err) << err.message();
        return b;
    }

    // GoogleTest builds a new fixture for each test, so this starts out untouched. Tests that call
    // runWindow once per case make a local FakeApp instead, because input, ticks and closeRequests
    // would otherwise add up from case to case.
    FakeApp app;
};

// With an empty script the first poll already brings the close button, so whatever is recorded at
// poll 0 was done during set-up.
TEST_F(WindowLoop, OpensTheWindowAndPresentsAFirstFrameBeforeAnyEvent) {
    auto b = run({});
    EXPECT_EQ(b->windowsCreated, 1);
    EXPECT_EQ(b->title, "Orrin Vale");
    EXPECT_EQ(b->width, 1080);
    EXPECT_EQ(b->height, 720);
    // The mask is 1 + 2 + 4. AppKit's resizable bit, 8, must stay out: the input and pixel tests
    // here count on a content area of 1080 by 720 points.
    EXPECT_EQ(b->styleMask, 7u);  // titled, closable, miniaturizable: no resizing
    EXPECT_TRUE(b->centered);
    ASSERT_FALSE(b->frames.empty());
    // A frame carries the number of polls made before it was presented, so 0 means it was shown
    // before the loop asked for any event.
    EXPECT_EQ(b->frames[0].poll, 0);
    EXPECT_EQ(b->frames[0].width, 1080);
    EXPECT_EQ(b->frames[0].height, 720);
    EXPECT_TRUE(b->destroyed) << "the window is closed and released when the loop ends";
}

TEST_F(WindowLoop, BecomesARegularApplicationAndComesForwardOnEverySystem) {
    struct Case {
        const char* name;
        bool hasActivate;
        bool refusesActivate;
    };
    const Case cases[] = {
        {"macOS 11 to 13: only activateIgnoringOtherApps: exists", false, false},
        {"macOS 14 and later", true, false},
        // activate is only a request there; the deprecated call still brings the window forward.
        {"macOS 14 and later, activate refused", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = install({});
        // These must be set after install and before runWindow, since the loop comes forward while
        // it starts up.
        b->systemHasActivate = c.hasActivate;
        b->systemRefusesActivate = c.refusesActivate;
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        EXPECT_EQ(b->activationPolicy, std::optional<unsigned long>(kActivationPolicyRegular));
        ASSERT_FALSE(b->appSteps.empty());
        EXPECT_EQ(b->appSteps.front(), "finishLaunching");
        // The same step name is expected in the first case, where the newer call does not exist,
        // and in the last, where it is refused. The search therefore checks that the application
        // came forward, not which call did it.
        EXPECT_NE(std::find(b->appSteps.begin(), b->appSteps.end(), "activate"), b->appSteps.end())
            << "the window must come to the front";
        EXPECT_EQ(b->warnings, std::vector<std::string>{})
            << "the delegate must allow secure decoding of the restorable state";
    }
}

// One script holds the texts of every case and the input is compared as one ordered list. A text
// that wrongly produced a key shows up as an extra entry, and a lost one as a gap.
TEST_F(WindowLoop, KeyTextsBecomeKeyNamesOnlyForSingleKnownBytes) {
    struct Case {
        std::string text;
        const char* key;  // null: no Key call
    };
    const Case cases[] = {
        {"\r", "return"},
        {"\n", "return"},
        {" ", "space"},
        {"\x1b", "escape"},
        {"\x03", "return"},  // the keypad's Enter
        {"\t", nullptr},
        {"\r\n", nullptr},
        {"", nullptr},
        {"a", nullptr},
        {"R", nullptr},
        {std::string(kUpArrowText), nullptr},
        {std::string(kLeftArrowText), nullptr},
        // One byte per key name, whatever follows within the 65 bytes read.
        {std::string(" ") + std::string(70, 'x'), nullptr},
    };
    std::vector<ScriptStep> script;
    std::vector<std::string> want;
    for (const Case& c : cases) {
        script.push_back(keyEvent(c.text));
        // Cases without a name add nothing here, so the expected list is return, return, space,
        // escape, return, although thirteen keys are typed.
        if (c.key) want.push_back(std::string("key ") + c.key);
    }
    auto b = run(script);
    EXPECT_EQ(app.input, want);
    // The count covers the ignored keys too: the loop has to swallow them rather than hand them to
    // AppKit.
    EXPECT_EQ(b->beeps, 0) << "a key AppKit sees with no responder for it beeps";
}

// The application's requests beyond finishing launching and coming forward, in order.
std::vector<std::string> requests(const ScriptedBackend& b) {
    // Start-up steps are left out so that a case lists just what its own events caused; a quit or
    // close adds no entry, which is why those cases expect an empty list.
    std::vector<std::string> out;
    for (const std::string& step : b.appSteps)
        if (step != "finishLaunching" && step != "activate") out.push_back(step);
    return out;
}

// Each case runs a whole session. The poll count tells the outcomes apart: a quit or close ends at
// poll 1 with the rest of the script unread, while any other case reads its full script and then
// the close button. Command-H, for example, takes the key, an empty turn, the unhide and the close
// button, 4 polls.
TEST_F(WindowLoop, MenuKeyEquivalentsGoThroughTheMenus) {
    PlatformEvent russianQ = keyEvent("\xD0\xB9", kCommandKeyMask);  // the key Q is "й" there
    // The typed text stays Cyrillic while the characters reported for Command are Latin. Matching
    // menu items by the typed text alone would miss Command-Q on this layout.
    russianQ.commandCharacters = "q";
    PlatformEvent russianM = keyEvent("\xD1\x8C", kCommandKeyMask);
    russianM.commandCharacters = "m";
    // Scripts that hide or minimise bring the window back with one of these steps before the close
    // button's turn comes.
    const ScriptStep unhide = systemEvent(SystemAction::UnhideApp);
    const ScriptStep restore = systemEvent(SystemAction::DeminiaturizeWindow);
    struct Case {
        const char* name;
        std::vector<ScriptStep> script;
        std::vector<std::string> requests;
        // Polls until the session ended: 1 when the first event ends it, else the close button
        // after the script.
        int polls;
        // Zero by default; only the two combinations that carry Command but belong to no menu item
        // give 1. Plain q has no Command, so the session's loop drops it silently.
        int beeps = 0;
    };
    const Case cases[] = {
        {"Command-Q quits", {keyEvent("q", kCommandKeyMask), kNoEvent}, {}, 1},
        {"Command-Q on a Russian layout", {russianQ, kNoEvent}, {}, 1},
        {"Command-W closes", {keyEvent("w", kCommandKeyMask), kNoEvent}, {}, 1},
        {"Command-H hides", {keyEvent("h", kCommandKeyMask), kNoEvent, unhide}, {"hide"}, 4},
        {"Option-Command-H hides the others",
         {keyEvent("h", kCommandKeyMask | kOptionKeyMask)},
         {"hide others"},
         2},
        {"Command-M minimises", {keyEvent("m", kCommandKeyMask), restore}, {"miniaturize"}, 3},
        {"Command-M on a Russian layout", {russianM, restore}, {"miniaturize"}, 3},
        // Keys no item has: AppKit's beep, as in any Mac application.
        {"Control-Q", {keyEvent("q", kControlKeyMask | kCommandKeyMask), kNoEvent}, {}, 3, 1},
        {"Option-Command-Q", {keyEvent("q", kCommandKeyMask | kOptionKeyMask)}, {}, 2, 1},
        {"plain q", {keyEvent("q"), kNoEvent}, {}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = install(c.script);
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        EXPECT_TRUE(fresh.input.empty()) << "the session sees no key";
        EXPECT_EQ(requests(*b), c.requests);
        EXPECT_EQ(b->polls, c.polls);
        // Exactly one request in every case, whether the session ended by Command-Q, Command-W or
        // the close button: the ways out must not ask twice.
        EXPECT_EQ(fresh.closeRequests, 1);
        EXPECT_EQ(b->beeps, c.beeps);
        EXPECT_TRUE(b->destroyed);
    }
}

// The first argument of menuChoiceEvent picks the menu, 0 for the one with About, Hide and Quit, 1
// for the one with Minimize and Close; the second is the item's title, so renaming an item in the
// host breaks these cases.
TEST_F(WindowLoop, MenuItemsChosenWithTheMouseReachTheirReceivers) {
    struct Case {
        const char* name;
        std::vector<ScriptStep> script;
        std::vector<std::string> requests;
        int polls;
    };
    const Case cases[] = {
        {"About", {menuChoiceEvent(0, "About Orrin Vale")}, {"about panel"}, 2},
        {"Hide, then Show All",
         {menuChoiceEvent(0, "Hide Orrin Vale"), kNoEvent, menuChoiceEvent(0, "Show All")},
         {"hide", "unhide all"},
         4},
        {"Hide Others", {menuChoiceEvent(0, "Hide Others")}, {"hide others"}, 2},
        {"Quit", {menuChoiceEvent(0, "Quit Orrin Vale"), kNoEvent}, {}, 1},
        {"Minimize",
         {menuChoiceEvent(1, "Minimize"), systemEvent(SystemAction::DeminiaturizeWindow)},
         {"miniaturize"},
         3},
        {"Close", {menuChoiceEvent(1, "Close"), kNoEvent}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = install(c.script);
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        EXPECT_EQ(requests(*b), c.requests);
        // Quit and Close end at poll 1. The others add the close button to their script, so Hide,
        // an empty turn and Show All make 4.
        EXPECT_EQ(b->polls, c.polls);
        EXPECT_EQ(fresh.closeRequests, 1);
    }
}

TEST_F(WindowLoop, EveryQuitEndsTheSessionThroughTheLoopAndNoneIsCancelled) {
    // Left to NSApplication, terminate: would end the process on the spot through exit() (the
    // stand-in stops the test then); a delegate answering NSTerminateCancel would stop the
    // player's logout, which the stand-in records.
    struct Case {
        const char* name;
        ScriptStep quit;
    };
    const Case cases[] = {
        {"the Dock's Quit", quitEvent(QuitReason::Dock)},
        {"logout", quitEvent(QuitReason::Logout)},
        {"restart", quitEvent(QuitReason::Restart)},
        {"shutdown", quitEvent(QuitReason::Shutdown)},
        {"Command-Q", keyEvent("q", kCommandKeyMask)},
        {"the Quit menu item", menuChoiceEvent(0, "Quit Orrin Vale")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A quiet turn comes first, so the quit arrives in a running loop at poll 2. The return
        // key behind it is bait: if the loop read on, it would appear in the input and the poll
        // count would grow.
        auto b = install({kNoEvent, c.quit, keyEvent("\r"), kNoEvent});
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        // Compared with an empty vector rather than tested with empty(), so a failure prints which
        // quits were cancelled.
        EXPECT_EQ(b->cancelledQuits, std::vector<std::string>{});
        EXPECT_EQ(b->polls, 2) << "the loop ends at the turn after the request";
        EXPECT_EQ(fresh.closeRequests, 1);
        EXPECT_TRUE(fresh.input.empty());
        EXPECT_TRUE(b->destroyed) << "the window is closed by the loop's own end";
    }
}

TEST_F(WindowLoop, QuitIsNotCloseWhileTheWindowIsMinimised) {
    // Minimised, the window is not the key window: Close has no receiver (disabled, a beep) and
    // the session goes on, while Quit, which the application answers, still ends it.
    auto b = run({miniaturizeButtonEvent(), keyEvent("w", kCommandKeyMask), kNoEvent,
                  keyEvent("q", kCommandKeyMask), kNoEvent});
    EXPECT_EQ(b->beeps, 1);
    EXPECT_EQ(b->polls, 4);
    EXPECT_EQ(app.closeRequests, 1);
    EXPECT_TRUE(b->destroyed);
}

TEST_F(WindowLoop, TheMenuBarRespondsInABareExecutableAndInABundle) {
    // A bare executable's menus stay dead until the application was deactivated and activated
    // again; the host goes through the Dock to get there.
    for (bool inBundle : {false, true}) {
        SCOPED_TRACE(inBundle ? "bundle" : "bare executable");
        // The script needs working menus twice, for a key equivalent and for a mouse choice, and
        // has to put the application back in front in between. Five steps lead up to and include
        // Command-Q, hence 5 polls.
        auto b = install({keyEvent("h", kCommandKeyMask), systemEvent(SystemAction::UnhideApp),
                          menuChoiceEvent(0, "About Orrin Vale"), aboutPanelCloseEvent(),
                          keyEvent("q", kCommandKeyMask), kNoEvent});
        b->inBundle = inBundle;
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        EXPECT_EQ(requests(*b), (std::vector<std::string>{"hide", "about panel"}));
        // A menu that did not respond would let Command-H fall through to a beep, so this tells a
        // dead menu bar from a live one.
        EXPECT_EQ(b->beeps, 0);
        EXPECT_EQ(b->polls, 5) << "Command-Q ended the session";
        EXPECT_TRUE(fresh.Closed());
    }
}

// Which window is key decides who gets a key. The first escape, return and space go to the panel,
// and Command-W closes it; the next return reaches the session. The panel then takes the keypad's
// Enter, and after its button closes it the final space is the session's again.
TEST_F(WindowLoop, KeysTypedIntoTheAboutPanelAreNotTheSessions) {
    auto b = run({menuChoiceEvent(0, "About Orrin Vale"), keyEvent("\x1b"), keyEvent("\r"),
                  keyEvent(" "), keyEvent("w", kCommandKeyMask), keyEvent("\r"),
                  menuChoiceEvent(0, "About Orrin Vale"), keyEvent("\x03"), aboutPanelCloseEvent(),
                  keyEvent(" ")});
    // Command-W closed the panel, not the window; then the panel again, closed with its button.
    EXPECT_EQ(app.input, (std::vector<std::string>{"key return", "key space"}));
    // Ten scripted steps plus the close button. Had Command-W closed the main window instead, the
    // loop would have ended at poll 5.
    EXPECT_EQ(b->polls, 11) << "only the close button, after the script, ended the loop";
    EXPECT_EQ(app.closeRequests, 1);
}

TEST_F(WindowLoop, AClickThatActivatesTheApplicationOnlyBringsItForward) {
    // Another application came forward; the player clicks Play to come back. That click must
    // not press it (nor its drag move the pointer state); the next click does.
    auto b = run({systemEvent(SystemAction::DeactivateApp), mouseEvent(kLeftMouseDown, 812, 80),
                  mouseEvent(kLeftMouseDragged, 813, 80), mouseEvent(kLeftMouseUp, 813, 80),
                  mouseEvent(kLeftMouseDown, 812, 80), mouseEvent(kLeftMouseUp, 812, 80)});
    // AppKit measures y from the bottom and the session from the top, so 80 becomes 720 - 80 =
    // 640. Only the second press and release appear.
    EXPECT_EQ(app.input, (std::vector<std::string>{"down 812 640", "up 812 640"}));
    // Six scripted events, the extra activation event and the close button make 8.
    EXPECT_EQ(b->polls, 8) << "the activation came as an event of its own";

    // A click in the title bar brings the window forward too; AppKit keeps its release, and the
    // next click in the content is whole.
    FakeApp fresh;
    // A second backend and a new app, so neither the activation state nor the input of the run
    // above carries over.
    install({systemEvent(SystemAction::DeactivateApp), titleBarDragEvent(),
             mouseEvent(kLeftMouseDown, 812, 80), mouseEvent(kLeftMouseUp, 812, 80)});
    ASSERT_FALSE(runWindow(fresh));
    EXPECT_EQ(fresh.input, (std::vector<std::string>{"down 812 640", "up 812 640"}));
}

TEST_F(WindowLoop, FramesReachTheScreenInTheirOwnTurnAndTheLoopWaitsInAppKit) {
    // Ticks 1 and 2 each ask for a frame. With the one from set-up that makes three, although the
    // loop runs through four quiet turns.
    app.animatingOnTicks = {1, 2};
    auto b = run({kNoEvent, kNoEvent, kNoEvent, kNoEvent});
    ASSERT_EQ(b->frames.size(), 3u);
    for (const auto& f : b->frames)
        EXPECT_FALSE(f.committedByRunLoop)
            << "a frame left to the implicit transaction shows a turn late, after the wait";
    // One wait per poll: four quiet turns and the one that brings the close button. The size is
    // asserted first because the checks below index into the list.
    ASSERT_EQ(b->waits.size(), 5u);
    for (double w : b->waits) {
        EXPECT_GT(w, 0) << "a loop that never waits for events spins or sleeps beside AppKit";
        EXPECT_LE(w, 1) << "a background task's change must show without input";
    }
    // Turns 2 and 3 follow animating turns: the next frame is due soon. The others may wait
    // longer.
    EXPECT_LT(b->waits[1], b->waits[0]);
    EXPECT_EQ(b->waits[1], b->waits[2]);
    EXPECT_EQ(b->waits[3], b->waits[0]);
}

// A wheel notch counts by its sign alone: 0.2 and 12.0 both give one step of 28, and a positive
// delta gives a negative wheel value. Zero, negative zero and NaN have no direction and give
// nothing, so eight events make five steps.
TEST_F(WindowLoop, WheelNotchesMoveOneStepWhateverTheirSize) {
    run({scrollEvent(0.1), scrollEvent(-0.1), scrollEvent(0.0), scrollEvent(-0.0), scrollEvent(0.2),
         scrollEvent(12.0), scrollEvent(-40.0), scrollEvent(std::nan(""))});
    EXPECT_EQ(app.input, (std::vector<std::string>{"wheel -28", "wheel 28", "wheel -28",
                                                   "wheel -28", "wheel 28"}));
}

// Precise deltas are summed and each full 28 points give one step. In the first case 7 + 7 + 6 + 4
// + 3 is 27 and the next 1 completes the step; the last 0.75 is too little for another. Three
// times 20 gives a step at 40, leaving 12, and another at 32, leaving 4. A single -60 gives two
// steps at once.
TEST_F(WindowLoop, TrackpadDeltasAddUpToWholeSteps) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> points;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"small deltas and their momentum", {7, 7, 6, 4, 3, 1, 0.5, 0.25}, {"wheel -28"}},
        {"one large delta", {-60}, {"wheel 28", "wheel 28"}},
        {"the remainder carries on", {20, 20, 20}, {"wheel -28", "wheel -28"}},
        // A turn of direction drops what was left over: after 20 up, 27 and 1 down make a step.
        {"direction changes", {20, -27, -1}, {"wheel 28"}},
        {"not numbers", {std::nan(""), inf, -inf, 27.9}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptStep> script;
        // The last case ends with 27.9, just short of a step, after NaN and both infinities. Those
        // must leave the sum alone: a NaN added in would spoil each later sum, and any leftover
        // could push 27.9 over the edge.
        for (double p : c.points) script.push_back(preciseScrollEvent(p));
        install(script);
        // A remainder belongs to one session; each case starts a new one, so the 4 points left
        // over by one case do not count in the next.
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        EXPECT_EQ(fresh.input, c.want);
    }
}

// Positions are flipped and then cut to whole points, so y 0.5 becomes 719.5 and then 719. A press
// starts only for x from 0 up to but not including 1080 and y above 0 up to and including 720: y 0
// flips to 720, one row past the last, while y 720 is the top row.
TEST_F(WindowLoop, OnlyMouseEventsInTheContentReachTheSession) {
    const double inf = std::numeric_limits<double>::infinity();
    // The coordinates lie well inside the content, so only the window check can reject this event.
    // Without it, a click in another window would press whatever sits at the same spot here.
    PlatformEvent elsewhere = mouseEvent(kLeftMouseDown, 100, 100);
    elsewhere.inWindow = false;  // another window's, or none
    struct Case {
        const char* name;
        std::vector<ScriptStep> script;
        std::vector<std::string> want;
    };
    // In the held press, the drag to y -30 is passed on as 720 + 30 = 750, while the release at
    // (-5, 800) would be negative both ways and becomes 0 0. The second release has no press left
    // to end and is dropped. A pointer leaving the content is sent to 1080 720, one past the last
    // column and row, so it lies over nothing.
    const Case cases[] = {
        {"corners of the content",
         {mouseEvent(kLeftMouseDown, 0, 720), mouseEvent(kLeftMouseUp, 1079.9, 1),
          mouseEvent(kLeftMouseDown, 10.9, 0.5), mouseEvent(kLeftMouseUp, 10.9, 719.5)},
         {"down 0 0", "up 1079 719", "down 10 719", "up 10 0"}},
        {"outside the content",
         {mouseEvent(kLeftMouseDown, 10, 0), mouseEvent(kLeftMouseDown, -0.5, 100),
          mouseEvent(kLeftMouseDown, 1080, 100), mouseEvent(kLeftMouseDown, 500, 720.5),
          mouseEvent(kLeftMouseUp, 500, 740), mouseEvent(kLeftMouseDown, std::nan(""), 10),
          mouseEvent(kLeftMouseDown, 10, inf), elsewhere},
         {}},
        // A press in the content is followed wherever it goes, as a view tracks its own press,
        // so a release outside is seen and ends the press.
        {"press held outside the content",
         {mouseEvent(kLeftMouseDown, 1000, 100), mouseEvent(kLeftMouseDragged, 1200, -30),
          mouseEvent(kLeftMouseUp, -5, 800), mouseEvent(kLeftMouseUp, 1000, 100)},
         {"down 1000 620", "move 1200 750", "up 0 0"}},
        {"moves",
         {mouseEvent(kMouseMoved, 100, 100), mouseEvent(kMouseMoved, 200, 700.5)},
         {"move 100 620", "move 200 19"}},
        // Leaving the content, the pointer is put where nothing is, once.
        {"leaving the content",
         {mouseEvent(kMouseMoved, 100, 100), mouseEvent(kMouseMoved, 500, 730),
          mouseEvent(kMouseMoved, 500, 740), mouseEvent(kMouseMoved, 1200, 100)},
         {"move 100 620", "move 1080 720"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.script);
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        EXPECT_EQ(fresh.input, c.want);
    }
}

TEST_F(WindowLoop, TitleBarClicksAndDragsDoNotReachTheSession) {
    auto b =
        run({titleBarDragEvent(), kNoEvent, titleBarDragEvent(), mouseEvent(kMouseMoved, 5, 5)});
    // Only the move in the content arrives, with y 5 turned into 720 - 5 = 715.
    EXPECT_EQ(app.input, (std::vector<std::string>{"move 5 715"}));
    EXPECT_EQ(b->polls, 5) << "only the close button, after the script, ended the loop";
    EXPECT_EQ(app.closeRequests, 1);
}

TEST_F(WindowLoop, MinimisingAndHidingKeepTheSessionRunning) {
    auto b =
        run({miniaturizeButtonEvent(), kNoEvent, systemEvent(SystemAction::DeminiaturizeWindow),
             systemEvent(SystemAction::HideApp), kNoEvent, kNoEvent,
             systemEvent(SystemAction::UnhideApp), keyEvent("\r")});
    EXPECT_EQ(app.input, (std::vector<std::string>{"key return"}));
    EXPECT_EQ(b->polls, 9) << "the close button after the script ended the loop";
    // One less than the polls: the turn that finds the window closed ends before its tick. The
    // hidden and minimised turns do tick, so background work goes on.
    EXPECT_EQ(app.ticks, 8);
    EXPECT_EQ(app.closeRequests, 1);
}

TEST_F(WindowLoop, KeysStayWithTheSessionAndOtherEventsArePassedOn) {
    PlatformEvent keyUp = keyEvent("\r");
    // The same text as the return key, with only the type changed. If the loop looked at the text
    // without the type, this release would count as a second return.
    keyUp.type = kKeyUp;
    auto b = run({mouseEvent(kRightMouseDown, 5, 5), mouseEvent(kRightMouseUp, 5, 5),
                  mouseEvent(kRightMouseDragged, 6, 6), mouseEvent(kOtherMouseDown, 5, 5), keyUp,
                  mouseEvent(kFlagsChanged, 0, 0), keyEvent("\r"), keyEvent("x")});
    EXPECT_EQ(app.input, (std::vector<std::string>{"key return"}));
    std::vector<unsigned long> types;
    // Key presses, the key release and the modifier change must be missing from this list, and the
    // other mouse buttons present, in the order in which they came.
    for (const PlatformEvent& e : b->passedOn) types.push_back(e.type);
    // The last is the close button's click, which AppKit must see to close the window.
    EXPECT_EQ(types, (std::vector<unsigned long>{kRightMouseDown, kRightMouseUp, kRightMouseDragged,
                                                 kOtherMouseDown, kLeftMouseDown}));
    EXPECT_EQ(b->beeps, 0);
}

// The close is noticed right after its event is handled, so the return key and the click stay
// unread and no tick runs. A tick here would let the application work on after its window is gone.
TEST_F(WindowLoop, CloseButtonEndsTheLoopOnTheSameTurnWithoutError) {
    auto b = run({closeButtonEvent(), keyEvent("\r"), mouseEvent(kLeftMouseDown, 1, 1)});
    EXPECT_EQ(b->polls, 1) << "nothing after the close is read";
    EXPECT_EQ(app.closeRequests, 1);
    EXPECT_TRUE(app.input.empty());
    EXPECT_EQ(app.ticks, 0);
    EXPECT_FALSE(b->visible);
    EXPECT_TRUE(b->destroyed);
}

TEST_F(WindowLoop, ClosedAppEndsTheLoopAtTheNextTurn) {
    // Here the application ends the session from inside its key handler, the opposite direction to
    // the close button: the loop has to notice Closed by itself.
    app.closeOnEscape = true;
    auto b = run({keyEvent("\x1b"), keyEvent("\r")});
    EXPECT_EQ(b->polls, 1);
    EXPECT_EQ(app.input, (std::vector<std::string>{"key escape"}));
    EXPECT_EQ(app.closeRequests, 0) << "the app closed itself; the window was still visible";
    // The turn that delivered the escape is still completed with its tick; the loop then stops
    // before polling again, so the return key is not read.
    EXPECT_EQ(app.ticks, 1);
    EXPECT_TRUE(b->destroyed);
}

// Drawing is tied to a reason, so an idle window costs no frames. Turns 1, 3, 6 and 8 have none
// and must present nothing, while a key the session ignores still leads to a frame.
TEST_F(WindowLoop, FramesArePresentedOnlyWhenDirtyAnimatingOrAfterAnEvent) {
    app.dirtyOnTicks = {2};
    app.animatingOnTicks = {4, 5};
    auto b =
        run({kNoEvent, kNoEvent, kNoEvent, kNoEvent, kNoEvent, kNoEvent, keyEvent("q"), kNoEvent});
    std::vector<int> polls;
    for (const auto& f : b->frames) polls.push_back(f.poll);
    // The first frame at set-up, then turns 2 (dirty), 4 and 5 (animating), 7 (an ignored key).
    EXPECT_EQ(polls, (std::vector<int>{0, 2, 4, 5, 7}));
    EXPECT_EQ(app.frames, 5);
    // Each of the eight scripted turns ticks, with or without a frame, since a tick is how the
    // loop learns that one is needed. The close button's turn adds none.
    EXPECT_EQ(app.ticks, 8);
}

// Begin and end are given in polls made so far. With work on ticks 2, 3 and 5, an activity begins
// at 2 and is ended on tick 4, the first idle one, and a second runs from 5 to 6. One activity
// spans a whole stretch of work rather than starting anew each turn.
TEST_F(WindowLoop, AnActivityIsHeldExactlyWhileTheAppWorks) {
    using Activity = std::pair<int, int>;  // polls made when it began and when it ended
    struct Case {
        const char* name;
        std::set<int> workingOnTicks;  // 0: before the first turn
        std::vector<Activity> want;
    };
    const Case cases[] = {
        {"working from the start, idle from turn 3", {0, 1, 2}, {{0, 3}}},
        {"two stretches", {2, 3, 5}, {{2, 4}, {5, 6}}},
        {"never working", {}, {}},
        // The close button is the eighth poll; the activity ends with the loop.
        {"still working when the window closes", {6, 7, 8}, {{6, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seven quiet turns make the close button poll 8. Work that would go on past it must still
        // end there, or the system would be held by an activity nobody ends.
        auto b = install(std::vector<ScriptStep>(7, kNoEvent));
        FakeApp fresh;
        fresh.workingOnTicks = c.workingOnTicks;
        ASSERT_FALSE(runWindow(fresh));
        std::vector<Activity> got;
        for (const auto& a : b->activities) {
            got.emplace_back(a.begun, a.ended);
            EXPECT_EQ(a.options, kActivityUserInitiated);
            // The system takes a reason text with each activity; the test asks only that there is
            // one, so its wording may change.
            EXPECT_FALSE(a.reason.empty());
        }
        EXPECT_EQ(got, c.want);
    }
}

// Counts the platform's live objects at every turn.
class CountingApp : public FakeApp {
  public:
    // The count is taken inside the turn, while the current event is still held. Objects left
    // behind by earlier turns would make it rise from one turn to the next.
    void Tick() override {
        FakeApp::Tick();
        live.push_back(liveObjects());
    }
    std::vector<size_t> live;
};

TEST_F(WindowLoop, EachTurnFreesWhatItCreated) {
    // Four keys and then four mouse events, matching the two halves compared below; a change in
    // this order has to change the slices too.
    install({keyEvent("\r"), keyEvent("x"), keyEvent(" "), keyEvent("\x1b"),
             mouseEvent(kLeftMouseDown, 1, 1), mouseEvent(kLeftMouseUp, 1, 1),
             mouseEvent(kRightMouseDown, 1, 1), mouseEvent(kRightMouseUp, 1, 1)});
    CountingApp counting;
    ASSERT_FALSE(runWindow(counting));
    // Asserted before slicing, because the iterator ranges below need eight entries. The close
    // button's turn does not tick and so adds no ninth.
    ASSERT_EQ(counting.live.size(), 8u);
    // Key turns hold an event and its text, mouse turns only an event; nothing piles up.
    EXPECT_EQ(std::vector<size_t>(counting.live.begin(), counting.live.begin() + 4),
              std::vector<size_t>(4, counting.live[0]));
    // One object fewer than a key turn, the event's text. The difference also shows that the count
    // notices a single object.
    EXPECT_EQ(std::vector<size_t>(counting.live.begin() + 4, counting.live.end()),
              std::vector<size_t>(4, counting.live[0] - 1));
}

TEST_F(WindowLoop, EverythingTheLoopCreatesIsFreed) {
    run({});  // the platform's shared objects now exist
    // The baseline has to follow a complete run: objects made once and kept for the process would
    // otherwise look like leaks of the second run.
    const size_t before = liveObjects();
    app.animatingOnTicks = {1, 2, 3};
    run({keyEvent("\r"), keyEvent(std::string(kUpArrowText)), mouseEvent(kLeftMouseDown, 1, 1),
         scrollEvent(3), kNoEvent, mouseEvent(kRightMouseUp, 2, 2), kNoEvent});
    EXPECT_EQ(liveObjects(), before)
        << "events, strings, images, the window and its view and layer all go with the loop";
}

TEST_F(WindowLoop, FailuresToOpenAreReportedWithTheirCause) {
    struct Case {
        const char* name;
        // Plain function pointers are enough because the lambdas capture nothing. Each changes the
        // installed backend before runWindow, so the failure is met during set-up.
        void (*arrange)(ScriptedBackend&);
        std::string want;
        const char* cause;  // the platform's own text, kept as the cause
    };
    const Case cases[] = {
        {"appkit", [](ScriptedBackend& b) { b.appKitError = Error("no display available"); },
         "appkit: no display available", "no display available"},
        {"coregraphics", [](ScriptedBackend& b) { b.coreGraphicsError = Error("image not found"); },
         "coregraphics: image not found", "image not found"},
        {"window", [](ScriptedBackend& b) { b.refuseWindow = true; }, "NSWindow init failed",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = install({});
        c.arrange(*b);
        FakeApp fresh;
        Error err = runWindow(fresh);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.message(), c.want);
        if (c.cause) {
            // Asserted, since the next line dereferences the cause. The refused window has no
            // platform text, so its null cause skips this block.
            ASSERT_NE(err.cause(), nullptr);
            EXPECT_EQ(err.cause()->message(), c.cause);
        }
        // A failure must stop the set-up before anything is shown: no window, no frame asked of
        // the application, and no event read.
        EXPECT_EQ(b->windowsCreated, 0);
        EXPECT_TRUE(b->frames.empty());
        EXPECT_EQ(b->polls, 0);
        EXPECT_EQ(fresh.frames, 0);
    }
}

TEST_F(WindowLoop, FramesGoToAHostedLayerInSRGBWithoutCrossFades) {
    app.animatingOnTicks = {1, 2};
    auto b = run({kNoEvent, kNoEvent});
    // The set-up frame and one for each animating tick. All three are checked, as a later frame
    // could take a different path from the first.
    ASSERT_EQ(b->frames.size(), 3u);
    for (const auto& f : b->frames) {
        EXPECT_TRUE(f.layerHosting) << "frames must not go to the layer AppKit owns";
        EXPECT_FALSE(f.animated) << "a new frame must replace the last one, not fade into it";
        EXPECT_EQ(f.colorSpace, "sRGB");
    }
}

TEST_F(WindowLoop, MissingPlatformSymbolsHaveFallbacks) {
    struct Case {
        const char* missing;
        const char* colorSpace;
    };
    // A missing symbol costs quality, not the session. Either colour symbol gone means device RGB,
    // while the missing run loop mode leaves colours alone; there the return key reaching the app
    // is what proves that events are still fetched.
    const Case cases[] = {
        {"CGColorSpaceCreateWithName", "device RGB"},
        {"kCGColorSpaceSRGB", "device RGB"},
        {"NSDefaultRunLoopMode", "sRGB"},  // the mode's own name then, as text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        auto b = install({keyEvent("\r")});
        b->missingSymbols = {c.missing};
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        EXPECT_EQ(fresh.input, (std::vector<std::string>{"key return"})) << "events still arrive";
        ASSERT_FALSE(b->frames.empty());
        EXPECT_EQ(b->frames.back().colorSpace, c.colorSpace);
    }
}

TEST_F(WindowLoop, FramesFollowTheScaleOfTheWindowsScreen) {
    struct Case {
        // The frame is 1080 by 720 times this scale, so 1.5 gives 1620 by 1080. Zero must be read
        // as 1, since a scale of 0 would give a frame without pixels.
        double screen;  // what backingScaleFactor answers
        double painted;
        int width, height;
    } cases[] = {
        {2, 2, 2160, 1440},
        {1.5, 1.5, 1620, 1080},
        {0, 1, 1080, 720},  // what a failed message reads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        auto b = install({});
        b->scale = c.screen;
        FakeApp fresh;
        ASSERT_FALSE(runWindow(fresh));
        EXPECT_EQ(fresh.scales, std::vector<double>{c.painted}) << "told once, before any frame";
        ASSERT_FALSE(b->frames.empty());
        for (const auto& f : b->frames) {
            EXPECT_EQ(f.width, c.width);
            EXPECT_EQ(f.height, c.height);
            EXPECT_EQ(f.contentsScale, c.painted) << "the layer must know the frame's pixels";
        }
    }
}

TEST_F(WindowLoop, MovingToAScreenOfAnotherScalePresentsAtTheNewScaleAtOnce) {
    auto b = install({kNoEvent, moveToScreenEvent(1), kNoEvent, kNoEvent, moveToScreenEvent(2),
                      titleBarDragEvent(), kNoEvent});
    // The window opens on a screen of scale 2, so the first move, to 1, is a real change.
    b->scale = 2;
    ASSERT_FALSE(runWindow(app));
    // Set-up reports 2, poll 2 reports 1 and poll 5 reports 2 again. The title bar drag at poll 6
    // presents a frame but reports nothing.
    EXPECT_EQ(app.scales, (std::vector<double>{2, 1, 2})) << "only changes are passed on";
    // Each frame becomes one line of text, so a mismatch prints readably. It holds both the scale
    // given to the layer and the window's own at that moment; if they differed, the frame would be
    // drawn at the wrong size.
    std::vector<std::string> got;
    for (const auto& f : b->frames)
        got.push_back(std::to_string(f.poll) + ": " + std::to_string(f.width) + "x" +
                      std::to_string(f.height) + " at " + std::to_string(int(f.contentsScale)) +
                      " on " + std::to_string(int(f.backingScale)));
    // The moves are events, so their turns present a frame anyway; the new scale's frame comes
    // in the same turn as the move, and the drag that stays on its screen keeps the scale.
    EXPECT_EQ(got, (std::vector<std::string>{"0: 2160x1440 at 2 on 2", "2: 1080x720 at 1 on 1",
                                             "5: 2160x1440 at 2 on 2", "6: 2160x1440 at 2 on 2"}));
}

TEST_F(WindowLoop, PresentedPixelsAreBGRAPremultiplied) {
    // In each colour no channel exceeds its alpha, as premultiplied pixels require. The
    // half-transparent one must come out as 16, 32, 64, 128: bytes reordered, values untouched.
    // Multiplying by alpha again would halve them.
    app.frame.set(0, 0, Color{255, 0, 0, 255});
    app.frame.set(1079, 719, Color{64, 32, 16, 128});
    app.frame.set(500, 300, Color{1, 2, 3, 4});
    auto b = run({});
    ASSERT_FALSE(b->frames.empty());
    // A reference into the recorded frame; b keeps the backend, and with it these bytes, alive
    // until the test ends.
    const auto& px = b->frames[0].bgra;
    auto at = [&](int x, int y) {
        // Rows run from the top without padding, four bytes to a pixel. The last pixel, (1079,
        // 719), starts at (719 * 1080 + 1079) * 4 = 3110396, so its alpha is the final byte of the
        // frame.
        const size_t i = (size_t(y) * 1080 + size_t(x)) * 4;
        return std::vector<int>{px[i], px[i + 1], px[i + 2], px[i + 3]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(at(1079, 719), (std::vector<int>{16, 32, 64, 128}));
    EXPECT_EQ(at(500, 300), (std::vector<int>{3, 2, 1, 4}));
    // The neighbour of the red corner pixel was not set and must stay clear, which catches a
    // colour written one pixel too far.
    EXPECT_EQ(at(1, 0), (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace ov
