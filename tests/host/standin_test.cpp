// The stand-in platform where the host relies on it beyond what the loop tests show: the
// SDL key texts, NSString round trips, sends to nil, the refusal to run without a display, and
// AppKit's documented behaviour that a host can get wrong (visibility, mouse-moved events,
// beeps, run-loop modes, activation, layer kinds).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fake_app.h"
#include "host/cocoa_window.h"
#include "host/frame_present.h"
#include "host/objc_bridge.h"
#include "host/standin/platform.h"
#include "host/standin/scripted_backend.h"
#include "host/standin/sdl_backend.h"
#include "host/window_app.h"

namespace ov {
namespace {

using namespace standin;

// Runs both halves of the key path together: sdlKeyCharacters turns an SDL key and Shift into
// text, and keyName turns that text into the name the window loop acts on. An empty name means
// that the key has text but the loop gives it no name. Shift changes "a" to "A" and "1" to "!",
// yet leaves Return and Space as they are.
TEST(SDLKeys, TextsMatchWhatTheHostExpects) {
    struct Case {
        int32_t key;
        bool shift;
        std::optional<std::string> text;
        std::string_view name;  // what the window loop makes of it
    };
    // The key code is the unshifted key, so Shift has to come separately: SDLK_1 with Shift is
    // expected as "!", not as a code of its own. A modifier pressed alone has no text at all,
    // which nullopt keeps apart from an empty string.
    const Case cases[] = {
        {SDLK_RETURN, false, "\r", "return"},
        {SDLK_RETURN, true, "\r", "return"},
        {SDLK_ESCAPE, false, "\x1b", "escape"},
        {SDLK_SPACE, false, " ", "space"},
        {SDLK_SPACE, true, " ", "space"},
        {SDLK_TAB, false, "\t", ""},
        {SDLK_UP, false, std::string(kUpArrowText), ""},
        {SDLK_DOWN, false, std::string(kDownArrowText), ""},
        {SDLK_LEFT, false, std::string(kLeftArrowText), ""},
        {SDLK_RIGHT, false, std::string(kRightArrowText), ""},
        {SDLK_a, false, "a", ""},
        {SDLK_a, true, "A", ""},
        {SDLK_1, true, "!", ""},
        {SDLK_F1, false, "\xEF\x9C\x84", ""},
        {SDLK_LSHIFT, false, std::nullopt, ""},
        {SDLK_RCTRL, false, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetKeyName(c.key) + std::string(c.shift ? " with Shift" : ""));
        std::optional<std::string> got = sdlKeyCharacters(c.key, c.shift);
        EXPECT_EQ(got, c.text);
        // Without text there is nothing to hand to keyName, so the name column is not compared in
        // the two modifier rows.
        if (got) {
            EXPECT_EQ(keyName(*got), c.name);
        }
    }
}

// Gives a test the Objective-C side without a window: a scripted backend with an empty script,
// AppKit opened on it, and an autorelease pool. Tests release what they got from alloc; the pool
// takes care of the autoreleased rest, such as the strings.
class StandinObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        // The backend goes in before AppKit is opened. With none installed the default is SDL, and
        // opening AppKit would then need a display.
        installBackend(std::make_shared<ScriptedBackend>(std::vector<ScriptStep>{}));
        ASSERT_TRUE(objc::openFramework("/System/Library/Frameworks/AppKit.framework/AppKit"));
        pool =
            objc::sendID(objc::sendID(objc::getClass("NSAutoreleasePool"), objc::selector("alloc")),
                         objc::selector("init"));
    }
    void TearDown() override {
        // The pool is drained while the scripted backend is still installed, and passing nullptr
        // afterwards puts the default one back, so no script is left behind for the next test.
        objc::send(pool, objc::selector("drain"));
        installBackend(nullptr);
    }
    objc::id pool = objc::nil;
};

// Sends each text through nsString and straight back through nsstringText, so a row shows the
// combined effect of both. The lengths 64, 65 and 200 sit around the cap: the first two come back
// whole and 200 comes back as 65.
TEST_F(StandinObjects, NSStringTextRoundTripsAndIsCappedAt65Bytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The row with an embedded NUL passes its length of 5 explicitly. Built from the bare literal,
    // the std::string would already end at the NUL, and the row would no longer test what the
    // conversion does with it.
    const Case cases[] = {
        {"kCFRunLoopDefaultMode", "kCFRunLoopDefaultMode"},
        {"", ""},
        {std::string(kUpArrowText), std::string(kUpArrowText)},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'b'), std::string(65, 'b')},
        {std::string(200, 'c'), std::string(65, 'c')},
        {std::string("ab\0cd", 5), "ab"},  // stringWithUTF8String: stops at the NUL
        {"\xff\xfe", ""},                  // not UTF-8: nil, which reads as empty
        {"\xed\xa0\x80", ""},              // an encoded surrogate is not UTF-8 either
    };
    for (const Case& c : cases) {
        EXPECT_EQ(objc::nsstringText(objc::nsString(c.in)), c.out) << c.in.size() << " bytes in";
    }
    // The table cannot tell a nil string from an empty one, since both read back as "". These two
    // lines check the halves apart: bad UTF-8 makes nil, and nil reads as empty.
    EXPECT_EQ(objc::nsString("\xff"), objc::nil);
    EXPECT_EQ(objc::nsstringText(objc::nil), "");
}

// Objective-C defines a message to nil as doing nothing and answering zero, and the bridge has to
// keep that for each kind of result it can read: a point, a float and a BOOL.
TEST_F(StandinObjects, SendsToNilAnswerZero) {
    const objc::Point p = objc::sendPoint(objc::nil, objc::selector("locationInWindow"));
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(objc::sendFloat(objc::nil, objc::selector("scrollingDeltaY")), 0);
    EXPECT_FALSE(objc::sendBool(objc::nil, objc::selector("isVisible")));
    // A nil event has its location at 0,0. AppKit counts y from the bottom and the host from the
    // top, so with a height of 720 the result is 720 - 0 = 720, the bottom left corner and not the
    // top left.
    MousePosition m = cocoaMouse(objc::nil, 720);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 720);
}

// Mistakes that are undefined or fatal on the real platform stop the stand-in at once, naming
// the message, instead of passing quietly.
TEST_F(StandinObjects, HostMistakesStopTheProcess) {
    // The "threadsafe" style starts the test binary again for each death check and runs this test
    // from its beginning up to that statement. Whatever precedes a check must therefore be
    // repeatable. GoogleTest restores its flags after each test, so each test with death checks
    // sets this itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    objc::id app =
        objc::sendID(objc::getClass("NSApplication"), objc::selector("sharedApplication"));
    ASSERT_NE(app, objc::nil);
    // The statement runs in a child process, so the parent carries on with the same application
    // object. The pattern is a regular expression searched for in the child's error output, hence
    // the escaped bracket.
    EXPECT_DEATH(objc::send(app, objc::selector("run")),
                 "NSApplication run\\]: unrecognized selector");
    EXPECT_DEATH(objc::send(app, objc::selector("sendEvent:")),
                 "sendEvent:\\]: sent with 0 word arguments");
    objc::id window = objc::sendID(objc::getClass("NSWindow"), objc::selector("alloc"));
    // The reading function has to fit the method's return type. isVisible answers a BOOL, which
    // sendBool reads; reading it as a whole word could pick up bits that the method did not set.
    EXPECT_DEATH((void)objc::sendWord(window, objc::selector("isVisible")),
                 "returns BOOL but was read as integer");
    EXPECT_DEATH(objc::send(window, objc::selector("setTitle:"), app),
                 "setTitle:: argument of unexpected class");
    // A CGFloat travels in a floating-point register; as a word it would arrive as garbage.
    objc::id layer = objc::sendID(objc::getClass("CALayer"), objc::selector("layer"));
    // The literal 2 is an integer and so travels as a word. sendReal is the call that passes a
    // floating-point argument, as the contents scale test below does.
    EXPECT_DEATH(objc::send(layer, objc::selector("setContentsScale:"), 2),
                 "setContentsScale:\\]: sent with 1 word arguments");
    // Balances the alloc above. The death checks changed nothing in this process, so the window
    // was never initialised here.
    objc::send(window, objc::selector("release"));

    objc::id item = objc::sendID(objc::getClass("NSMenuItem"), objc::selector("alloc"));
    EXPECT_DEATH(objc::sendID(item, objc::selector("initWithTitle:action:keyEquivalent:"),
                              objc::nsString("Quit"), objc::selector("terminate:"), objc::nil),
                 "nil string");
    // initWithTitle: ran only in the child process. Here the item is still the bare result of
    // alloc, and this release balances that.
    objc::send(item, objc::selector("release"));
    // separatorItem returns an autoreleased object, so unlike the item before it this one is left
    // to the pool. The two menus come from alloc and are released below.
    item = objc::sendID(objc::getClass("NSMenuItem"), objc::selector("separatorItem"));
    objc::id menu[2];
    for (objc::id& m : menu) {
        m = objc::sendID(objc::sendID(objc::getClass("NSMenu"), objc::selector("alloc")),
                         objc::selector("initWithTitle:"), objc::nsString(""));
    }
    objc::send(menu[0], objc::selector("addItem:"), item);
    // An item belongs to one menu at a time. The first addItem: succeeded in this process as well,
    // so the item already has an owner when the second menu asks for it.
    EXPECT_DEATH(objc::send(menu[1], objc::selector("addItem:"), item), "already in another menu");
    for (objc::id m : menu) objc::send(m, objc::selector("release"));

    objc::id info = objc::sendID(objc::getClass("NSProcessInfo"), objc::selector("processInfo"));
    const objc::SEL begin = objc::selector("beginActivityWithOptions:reason:");
    EXPECT_DEATH(objc::send(info, begin, kActivityUserInitiated, objc::nil), "nil reason");
    // The process info object stands where the activity token belongs. It is a live object, so it
    // is its class that gives the mistake away and not a bad pointer.
    EXPECT_DEATH(objc::send(info, objc::selector("endActivity:"), info), "unexpected class");
    // The token is autoreleased into the inner pool, and draining that pool frees it while the
    // activity is still under way. A host has to retain the token until it has sent endActivity:.
    EXPECT_DEATH(
        {
            objc::id p = objc::sendID(
                objc::sendID(objc::getClass("NSAutoreleasePool"), objc::selector("alloc")),
                objc::selector("init"));
            objc::send(info, begin, kActivityUserInitiated, objc::nsString("work"));
            objc::send(p, objc::selector("drain"));  // the token goes, unretained and not ended
        },
        "freed before endActivity:");
    // No inner pool this time, so the token lives until TearDown drains the fixture's pool. The
    // second endActivity: thus gets a valid object, and fails because its activity is already
    // over.
    objc::id token = objc::sendID(info, begin, kActivityUserInitiated, objc::nsString("work"));
    objc::send(info, objc::selector("endActivity:"), token);
    EXPECT_DEATH(objc::send(info, objc::selector("endActivity:"), token), "no activity under way");
}

// Short form of objc::selector for the tests below, which send many messages.
objc::SEL sel(const char* name) { return objc::selector(name); }

// AppKit driven directly, without the window host: one window over a scripted backend.
class StandinAppKit : public StandinObjects {
  protected:
    // Installs a new scripted backend, then makes the application object and one visible window on
    // it, and returns the backend so that a test can read its beeps, frames and appSteps. It does
    // not activate the application. A test may call it again, but must release the old window
    // first, because the member is overwritten.
    std::shared_ptr<ScriptedBackend> start(std::vector<ScriptStep> script, double scale = 1,
                                           bool inBundle = true) {
        auto b = std::make_shared<ScriptedBackend>(std::move(script));
        b->scale = scale;
        b->inBundle = inBundle;
        installBackend(b);
        app = objc::sendID(objc::getClass("NSApplication"), sel("sharedApplication"));
        window = objc::sendID(objc::getClass("NSWindow"), sel("alloc"));
        // The result of init replaces that of alloc, since an Objective-C initialiser may return a
        // different object or nil.
        window = objc::sendRect(window, sel("initWithContentRect:styleMask:backing:defer:"),
                                {7, 2, false}, objc::Rect{0, 0, 1080, 720});
        EXPECT_NE(window, objc::nil);
        // By default an NSWindow releases itself when it is closed. A script with a close button
        // event would then use up the reference that TearDown gives back.
        objc::send(window, sel("setReleasedWhenClosed:"), false);
        objc::send(window, sel("makeKeyAndOrderFront:"), objc::nil);
        return b;
    }
    // Derived part first: the window goes while the pool and the backend still exist. Tests that
    // release the window themselves set the member to nil, which turns this release into a message
    // to nil.
    void TearDown() override {
        objc::send(window, sel("release"));
        StandinObjects::TearDown();
    }
    // Polls without waiting: the limit lies in the distant past, so the answer is nil when nothing
    // is ready. The mask has all bits set to match any event type, and the last argument takes the
    // event off the queue.
    objc::id nextEvent(objc::id mode) {
        return objc::sendID(app, sel("nextEventMatchingMask:untilDate:inMode:dequeue:"),
                            ~objc::Word(0),
                            objc::sendID(objc::getClass("NSDate"), sel("distantPast")), mode, true);
    }
    objc::id nextEvent() { return nextEvent(objc::nsString("kCFRunLoopDefaultMode")); }
    // Makes the application the active one, as the host does at start.
    void activate() {
        // The policy has to come first: as the activation test shows, a bare executable that has
        // not asked for the regular policy, 0, is not activated.
        EXPECT_TRUE(objc::sendBool(app, sel("setActivationPolicy:"), 0));
        objc::send(app, sel("activateIgnoringOtherApps:"), true);
    }
    // Commits the pending layer changes at once, so that a test can look at the frames without
    // running the run loop.
    static void flush() { objc::send(objc::getClass("CATransaction"), sel("flush")); }

    objc::id app = objc::nil;
    objc::id window = objc::nil;
};

// isVisible answers NO for a miniaturised window, a hidden application and a closed window alike,
// so a host that took it to mean "closed" would quit on a click on the yellow button. The other
// two flags separate the cases: only after the close event are all three NO.
TEST_F(StandinAppKit, MiniaturisedWindowsAndHiddenAppsAreNotVisibleYetNotClosed) {
    start({miniaturizeButtonEvent(), systemEvent(SystemAction::DeminiaturizeWindow),
           systemEvent(SystemAction::HideApp), systemEvent(SystemAction::UnhideApp),
           closeButtonEvent()});
    // isVisible, isMiniaturized, the application's isHidden after each event.
    const std::string want[] = {"NO YES NO", "YES NO NO", "NO NO YES", "YES NO NO", "NO NO NO"};
    auto yes = [](bool b) { return std::string(b ? "YES" : "NO"); };
    EXPECT_EQ(yes(objc::sendBool(window, sel("isVisible"))), "YES");
    for (const std::string& w : want) {
        objc::id e = nextEvent();
        ASSERT_NE(e, objc::nil);
        objc::send(app, sel("sendEvent:"), e);
        EXPECT_EQ(yes(objc::sendBool(window, sel("isVisible"))) + " " +
                      yes(objc::sendBool(window, sel("isMiniaturized"))) + " " +
                      yes(objc::sendBool(app, sel("isHidden"))),
                  w);
    }
}

// The window starts out not asking for moves. The script holds a drag, which arrives regardless,
// and two moves, one before and one after the window asks.
TEST_F(StandinAppKit, MouseMovedEventsOnlyForAWindowThatAsksForThem) {
    start({mouseEvent(kLeftMouseDragged, 1, 1), mouseEvent(kMouseMoved, 2, 2),
           mouseEvent(kMouseMoved, 3, 3)});
    activate();  // moves go to the key window, which only an active application has
    objc::SEL type = sel("type");
    EXPECT_EQ(objc::sendWord(nextEvent(), type), kLeftMouseDragged);
    // The nil stands for the move to 2,2, which is used up without being delivered. The call does
    // not go on to the next step, and so the move to 3,3 is still there once the window asks for
    // moves.
    EXPECT_EQ(nextEvent(), objc::nil) << "a move is dropped while the window does not ask";
    objc::send(window, sel("setAcceptsMouseMovedEvents:"), true);
    objc::id moved = nextEvent();
    EXPECT_EQ(objc::sendWord(moved, type), kMouseMoved);
    EXPECT_EQ(objc::sendPoint(moved, sel("locationInWindow")).x, 3);
}

// Sends each event on to AppKit as a host would that filters nothing. Of the five steps two are
// key presses, "a" and Command-Q, and neither finds a taker. The key release, the modifier change
// and the mouse click stay silent.
TEST_F(StandinAppKit, KeyDownsThatReachAppKitBeep) {
    PlatformEvent keyUp = keyEvent("a");
    keyUp.type = kKeyUp;
    auto b = start({keyEvent("a"), keyUp, keyEvent("q", kCommandKeyMask),
                    mouseEvent(kFlagsChanged, 0, 0), mouseEvent(kLeftMouseDown, 5, 5)});
    // Runs until no event is left instead of counting to five, so the test does not depend on how
    // many events a step turns into.
    for (objc::id e = nextEvent(); e != objc::nil; e = nextEvent()) {
        objc::send(app, sel("sendEvent:"), e);
    }
    EXPECT_EQ(b->beeps, 2) << "each key press; no menu takes Command-Q either";
}

TEST_F(StandinAppKit, EventsArriveOnlyInAppKitsRunLoopModes) {
    struct Case {
        const char* mode;  // null: nil
        bool arrives;
    };
    const Case cases[] = {
        {"kCFRunLoopDefaultMode", true},
        {"NSEventTrackingRunLoopMode", true},
        {"OrrinValeMode", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        start({keyEvent("a")});
        // The queue holds one key press in each round, so a nil here is due to the mode and not to
        // an empty queue.
        EXPECT_EQ(nextEvent(objc::nsString(c.mode)) != objc::nil, c.arrives);
        if (!c.arrives) {
            EXPECT_NE(nextEvent(), objc::nil) << "it waited in the queue";
        }
        // start makes another window in the next round and overwrites the member, so the old one
        // is released here. The nil prevents a second release should the test end before another
        // window is made.
        objc::send(window, sel("release"));
        window = objc::nil;
    }
    // What currentMode answers outside a running run loop: no mode at all, in which nothing
    // could ever arrive. A host asking with it would wait forever, so the stand-in stops.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A key press is waiting again, which leaves the nil mode as the only thing wrong with the
    // call.
    start({keyEvent("a")});
    EXPECT_DEATH(nextEvent(objc::nil), "nil run-loop mode");
}

// Checks which of the two activation messages takes effect on which system. Both are recorded as
// the same step, "activate", so the expected list has one entry or none.
TEST_F(StandinAppKit, ActivationAsEachSystemDocumentsIt) {
    struct Case {
        const char* name;
        bool hasActivate;
        bool refuses;
        bool regular;         // setActivationPolicy: regular was sent
        const char* message;  // activate, or activateIgnoringOtherApps: with YES
        bool activates;
    };
    // The third and fourth rows differ only in the message: on a system that refuses activate, the
    // deprecated call still gets through. The last two rows show that neither message helps before
    // the regular policy has been set.
    const Case cases[] = {
        {"macOS 13", false, false, true, "activateIgnoringOtherApps:", true},
        {"macOS 14", true, false, true, "activate", true},
        {"macOS 14, activate refused", true, true, true, "activate", false},
        {"macOS 14, deprecated call", true, true, true, "activateIgnoringOtherApps:", true},
        // A bare executable may not be activated until it asks for the regular policy.
        {"no policy set", true, false, false, "activate", false},
        {"no policy set, deprecated call", true, false, false, "activateIgnoringOtherApps:", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand instead of through start, because no window is needed here. The fixture's
        // window member stays nil, and TearDown's release does nothing.
        auto b = std::make_shared<ScriptedBackend>(std::vector<ScriptStep>{});
        b->systemHasActivate = c.hasActivate;
        b->systemRefusesActivate = c.refuses;
        installBackend(b);
        objc::id nsApp = objc::sendID(objc::getClass("NSApplication"), sel("sharedApplication"));
        auto responds = [&](const char* name) {
            return objc::sendBool(nsApp, sel("respondsToSelector:"), sel(name));
        };
        EXPECT_EQ(responds("activate"), c.hasActivate);
        EXPECT_TRUE(responds("activateIgnoringOtherApps:"));
        EXPECT_FALSE(responds("run"));
        if (c.regular) {
            EXPECT_TRUE(objc::sendBool(nsApp, sel("setActivationPolicy:"), 0));
            EXPECT_EQ(b->activationPolicy, std::optional<unsigned long>(0));
        }
        if (std::string_view(c.message) == "activate") {
            objc::send(nsApp, sel("activate"));
        } else {
            objc::send(nsApp, sel(c.message), true);
        }
        // Compares the whole list, so an activation carried out twice would fail the row too.
        EXPECT_EQ(b->appSteps,
                  c.activates ? std::vector<std::string>{"activate"} : std::vector<std::string>{});
    }
}

// A method implementation is a plain function pointer and cannot carry captured state. These
// globals are therefore how a test sets the delegate's answer and counts how often it was asked.
objc::Word g_terminateAnswer = 0;
int g_terminateAsked = 0;
objc::Word answerTerminate(objc::id, objc::SEL, objc::id) {
    ++g_terminateAsked;
    return g_terminateAnswer;
}

// A delegate class made at run time, as the host makes its own.
objc::id makeDelegate(const char* name) {
    // The name has to be new to the runtime, since a taken one yields nil, so each test passes its
    // own. The object returned comes from alloc and init, and the caller must release it.
    objc::id cls = objc::allocateClassPair(objc::getClass("NSObject"), name);
    EXPECT_NE(cls, objc::nil);
    EXPECT_EQ(objc::allocateClassPair(objc::getClass("NSObject"), name), objc::nil)
        << "the name is taken";
    const objc::SEL should = sel("applicationShouldTerminate:");
    const auto imp = reinterpret_cast<objc::Imp>(&answerTerminate);
    // The type string has to match the C function: Q is the unsigned 64-bit answer, then come the
    // object, the selector and the one object argument.
    EXPECT_TRUE(objc::addMethod(cls, should, imp, "Q@:@"));
    EXPECT_FALSE(objc::addMethod(cls, should, imp, "Q@:@")) << "it has the method already";
    objc::registerClassPair(cls);
    EXPECT_EQ(objc::getClass(name), cls);
    return objc::sendID(objc::sendID(cls, sel("alloc")), sel("init"));
}

// Takes terminate: through its three outcomes: without a delegate the process ends, with a
// delegate that cancels the call returns, and with one that agrees the process ends again.
TEST_F(StandinAppKit, TerminateAsksTheDelegateElseEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start({});
    const objc::SEL terminate = sel("terminate:");
    EXPECT_DEATH(objc::send(app, terminate, objc::nil), "ended the process through exit\\(\\)");

    objc::id delegate = makeDelegate("StandinTestDelegate");
    objc::send(app, sel("setDelegate:"), delegate);
    g_terminateAnswer = 0;  // NSTerminateCancel
    objc::send(app, terminate, objc::nil);
    // The call having returned shows that the cancel was obeyed; the count shows that the delegate
    // was really asked. Questions asked inside the death checks are counted in the child process
    // and do not show up here.
    EXPECT_EQ(g_terminateAsked, 1);
    g_terminateAnswer = 1;  // NSTerminateNow
    EXPECT_DEATH(objc::send(app, terminate, objc::nil), "ended the process through exit\\(\\)");
    // AppKit does not retain an application's delegate. The pointer is cleared before the release
    // below, so that the application is not left holding a freed object.
    objc::send(app, sel("setDelegate:"), objc::nil);
    objc::send(delegate, sel("release"));
}

TEST_F(StandinAppKit, ACancelledQuitAppleEventIsRecordedWithItsReason) {
    auto b = start({quitEvent(QuitReason::Logout), quitEvent(QuitReason::Dock),
                    quitEvent(QuitReason::Shutdown)});
    objc::id delegate = makeDelegate("StandinCancellingDelegate");
    objc::send(app, sel("setDelegate:"), delegate);
    g_terminateAnswer = 0;  // NSTerminateCancel
    g_terminateAsked = 0;
    // This request is cancelled like the three events but has no reason to record. The delegate is
    // therefore asked 1 + 3 = 4 times, while cancelledQuits lists just the three events in script
    // order.
    objc::send(app, sel("terminate:"), objc::nil);  // the application's own Quit: no Apple event
    for (int i = 0; i < 3; ++i) objc::send(app, sel("sendEvent:"), nextEvent());
    EXPECT_EQ(g_terminateAsked, 4);
    EXPECT_EQ(b->cancelledQuits, (std::vector<std::string>{"logout", "Dock", "shutdown"}));
    objc::send(app, sel("setDelegate:"), objc::nil);
    objc::send(delegate, sel("release"));
}

int g_subclassTerminations = 0;
void subclassTerminate(objc::id, objc::SEL, objc::id) { ++g_subclassTerminations; }

// The class that first receives sharedApplication decides what the one application object is. The
// test runs both orders: NSApplication first, where the subclass's terminate: is not used, and
// then the subclass first, where it replaces the one that ends the process.
TEST_F(StandinObjects, AnApplicationSubclassMadeFirstAnswersTerminateItself) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    objc::id cls = objc::allocateClassPair(objc::getClass("NSApplication"), "StandinTestApp");
    ASSERT_NE(cls, objc::nil);
    EXPECT_TRUE(objc::addMethod(cls, sel("terminate:"),
                                reinterpret_cast<objc::Imp>(&subclassTerminate), "v@:@"));
    objc::registerClassPair(cls);

    // Made after the application object exists, the subclass has no instance: the application
    // is NSApplication, whose terminate: ends the process.
    objc::id plain = objc::sendID(objc::getClass("NSApplication"), sel("sharedApplication"));
    // Asked second, the subclass hands back the existing object and does not make one of its own
    // class.
    EXPECT_EQ(objc::sendID(cls, sel("sharedApplication")), plain);
    EXPECT_DEATH(objc::send(plain, sel("terminate:"), objc::nil), "through exit\\(\\)");

    auto b = std::make_shared<ScriptedBackend>(
        std::vector<ScriptStep>{quitEvent(QuitReason::Restart), keyEvent("q", kCommandKeyMask)});
    // Installing a backend lets the application object be made afresh, while the class registered
    // above stays usable. That makes the second order possible within one test.
    installBackend(b);  // a new process
    objc::id app = objc::sendID(cls, sel("sharedApplication"));
    // The reverse of the check above: now NSApplication hands back the instance of the subclass.
    EXPECT_EQ(objc::sendID(objc::getClass("NSApplication"), sel("sharedApplication")), app);
    EXPECT_TRUE(objc::sendBool(app, sel("respondsToSelector:"), sel("terminate:")));
    objc::send(app, sel("terminate:"), objc::nil);
    objc::id mode = objc::nsString("kCFRunLoopDefaultMode");
    objc::id past = objc::sendID(objc::getClass("NSDate"), sel("distantPast"));
    objc::id e = objc::sendID(app, sel("nextEventMatchingMask:untilDate:inMode:dequeue:"),
                              ~objc::Word(0), past, mode, true);
    objc::send(app, sel("sendEvent:"), e);
    // One call came from the direct terminate: and one from the quit event. The subclass's method
    // just counts and returns, so the process lives on, and no cancelled quit is recorded because
    // no delegate gave that answer.
    EXPECT_EQ(g_subclassTerminations, 2) << "its own terminate:, also for the quit Apple event";
    EXPECT_TRUE(b->cancelledQuits.empty());
}

objc::BOOL g_secure = false;
objc::BOOL answerSecure(objc::id, objc::SEL, objc::id) { return g_secure; }

// The warning depends on the system, on there being a delegate and on its answer. The same switch
// that gives the scripted system the activate message also makes it macOS 14 here.
TEST_F(StandinAppKit, MacOS14WarnsUnlessRestorableStateIsSecure) {
    objc::id cls = objc::allocateClassPair(objc::getClass("NSObject"), "StandinSecureDelegate");
    // How BOOL is encoded depends on Apple's architecture, a char on some and a bool on others.
    // The string is therefore built from the bridge's constant and not written out.
    const std::string types = std::string(1, objc::kBoolEncoding) + "@:@";
    objc::addMethod(cls, sel("applicationSupportsSecureRestorableState:"),
                    reinterpret_cast<objc::Imp>(&answerSecure), types.c_str());
    objc::registerClassPair(cls);
    objc::id delegate = objc::sendID(objc::sendID(cls, sel("alloc")), sel("init"));
    struct Case {
        const char* name;
        bool macOS14;
        objc::id delegate;
        bool secure;
        size_t warnings;
    };
    const Case cases[] = {
        {"no delegate", true, objc::nil, false, 1},
        {"delegate answers NO", true, delegate, false, 1},
        {"delegate answers YES", true, delegate, true, 0},
        {"macOS 13", false, objc::nil, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = start({});
        // The system version, the answer and the delegate all have to be in place before
        // finishLaunching, after which the warnings are counted.
        b->systemHasActivate = c.macOS14;
        g_secure = c.secure;
        objc::send(app, sel("setDelegate:"), c.delegate);
        objc::send(app, sel("finishLaunching"));
        EXPECT_EQ(b->warnings.size(), c.warnings);
        objc::send(window, sel("release"));
        window = objc::nil;
    }
    // The last row set a nil delegate, so the application no longer refers to this object when it
    // goes.
    objc::send(delegate, sel("release"));
}

// Sends the same Option-Command-H before and after the application is deactivated and activated
// again. In a bundle the menu answers both times; for a bare executable the first press only
// beeps, although isActive already says YES.
TEST_F(StandinAppKit, ABareExecutablesMenusRespondOnlyAfterADeactivationAndActivation) {
    for (bool inBundle : {false, true}) {
        SCOPED_TRACE(inBundle ? "bundle" : "bare executable");
        const PlatformEvent key = keyEvent("h", kOptionKeyMask | kCommandKeyMask);
        auto b = start({key, systemEvent(SystemAction::DeactivateApp),
                        systemEvent(SystemAction::ActivateApp), key},
                       1, inBundle);
        activate();
        objc::id menu = objc::sendID(objc::sendID(objc::getClass("NSMenu"), sel("alloc")),
                                     sel("initWithTitle:"), objc::nsString(""));
        objc::id item =
            objc::sendID(objc::sendID(objc::getClass("NSMenuItem"), sel("alloc")),
                         sel("initWithTitle:action:keyEquivalent:"), objc::nsString("x"),
                         sel("hideOtherApplications:"), objc::nsString("h"));
        objc::send(item, sel("setKeyEquivalentModifierMask:"), kOptionKeyMask | kCommandKeyMask);
        objc::send(menu, sel("addItem:"), item);
        objc::send(app, sel("setMainMenu:"), menu);
        // The menu now holds the item and the application holds the menu, so the test gives up the
        // references it got from alloc.
        for (objc::id o : {item, menu}) objc::send(o, sel("release"));
        std::vector<bool> active;
        for (int i = 0; i < 4; ++i) {
            objc::send(app, sel("sendEvent:"), nextEvent());
            active.push_back(objc::sendBool(app, sel("isActive")));
        }
        EXPECT_EQ(active, (std::vector<bool>{true, false, true, true}));
        EXPECT_EQ(b->beeps, inBundle ? 0 : 1) << "the first key, while the menus are dead";
        // In a bundle there are three steps, the activation and the action twice. For a bare
        // executable there are two, because the first key press ended in a beep. The scripted
        // deactivation and reactivation add none.
        EXPECT_EQ(b->appSteps.size(), inBundle ? 3u : 2u);  // activate, then the item's action
        objc::send(window, sel("release"));
        window = objc::nil;
    }
}

// One click becomes two events: first an activation event, which has to be sent on for the
// application to become active, and then the click itself. A host that swallowed the first would
// leave the window without key status.
TEST_F(StandinAppKit, AClickOnAnInactiveApplicationsWindowActivatesItFirst) {
    start({mouseEvent(kLeftMouseDown, 10, 10), keyEvent("a")});
    EXPECT_TRUE(objc::sendBool(app, sel("setActivationPolicy:"), 0));
    EXPECT_FALSE(objc::sendBool(window, sel("isKeyWindow")));
    objc::id activation = nextEvent();
    EXPECT_EQ(objc::sendWord(activation, sel("type")), kAppKitDefined);
    EXPECT_EQ(objc::sendWord(activation, sel("subtype")), objc::Word(kApplicationActivatedSubtype));
    objc::send(app, sel("sendEvent:"), activation);
    EXPECT_TRUE(objc::sendBool(app, sel("isActive")));
    EXPECT_TRUE(objc::sendBool(window, sel("isKeyWindow")));
    objc::id click = nextEvent();
    EXPECT_EQ(objc::sendWord(click, sel("type")), kLeftMouseDown);
    EXPECT_EQ(objc::sendID(click, sel("window")), window);

    // The About panel is a window of its own, and the key one while it is open.
    objc::send(app, sel("orderFrontStandardAboutPanel:"), objc::nil);
    // The window asked for the panel but does not own it; keyWindow is how the test gets hold of
    // it. Closing it below makes the first window key again.
    objc::id panel = objc::sendID(app, sel("keyWindow"));
    EXPECT_NE(panel, objc::nil);
    EXPECT_NE(panel, window);
    EXPECT_FALSE(objc::sendBool(window, sel("isKeyWindow")));
    EXPECT_EQ(objc::sendID(nextEvent(), sel("window")), panel) << "keys go to the key window";
    objc::send(panel, sel("performClose:"), objc::nil);
    EXPECT_EQ(objc::sendID(app, sel("keyWindow")), window);
}

// Follows the number of frames shown through three kinds of commit: 0 to 1 by the run loop, 1 to 2
// by an explicit commit, and 2 to 3 by a flush. committedByRunLoop tells the first from the
// others.
TEST_F(StandinAppKit, LayerChangesReachTheScreenWhenTheirTransactionCommits) {
    auto cgFramework =
        objc::openFramework("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics");
    ASSERT_TRUE(cgFramework);
    auto cg = bindCoreGraphics(*cgFramework);
    ASSERT_TRUE(cg);
    std::vector<uint8_t> pixels(4 * 4 * 4);
    void* space = cg->createDeviceRGB();
    // 4 by 4 pixels of 4 bytes each, so a row is 16 bytes and the buffer 64. The context draws
    // into memory owned by the vector, which must outlive it.
    void* context = cg->createBitmapContext(pixels.data(), 4, 4, 8, 16, space, kFrameBitmapInfo);
    auto* image = static_cast<objc::id>(cg->createImage(context));
    auto b = start({});
    objc::id view = objc::sendID(window, sel("contentView"));
    objc::send(view, sel("setWantsLayer:"), true);
    objc::id layer = objc::sendID(view, sel("layer"));
    objc::id transaction = objc::getClass("CATransaction");
    // Implicit: shown when the run loop next runs.
    objc::send(layer, sel("setContents:"), image);
    EXPECT_EQ(b->frames.size(), 0u);
    // The script is empty, so no event comes back. The call is made for its side effect: it runs
    // the run loop, and that commits the implicit transaction.
    nextEvent();
    ASSERT_EQ(b->frames.size(), 1u);
    EXPECT_TRUE(b->frames[0].committedByRunLoop);
    // Explicit: shown by its commit.
    objc::send(transaction, sel("begin"));
    objc::send(layer, sel("setContents:"), image);
    EXPECT_EQ(b->frames.size(), 1u);
    objc::send(transaction, sel("commit"));
    ASSERT_EQ(b->frames.size(), 2u);
    EXPECT_FALSE(b->frames[1].committedByRunLoop);
    // Explicit inside an implicit one: it waits for that; a flush commits both.
    objc::sendReal(layer, sel("setContentsScale:"), 2);
    objc::send(transaction, sel("begin"));
    objc::send(layer, sel("setContents:"), image);
    objc::send(transaction, sel("commit"));
    EXPECT_EQ(b->frames.size(), 2u);
    objc::send(transaction, sel("flush"));
    ASSERT_EQ(b->frames.size(), 3u);
    EXPECT_FALSE(b->frames[2].committedByRunLoop);
    // What a CoreGraphics create function returns belongs to the caller, so the image, the context
    // and the colour space are each released once.
    cg->releaseImage(image);
    cg->releaseContext(context);
    cg->releaseColorSpace(space);
}

// Each row is one key press and the one thing it should cause. The modifiers have to match
// exactly, not merely include the item's: Shift-Option-Command-H contains Option-Command and still
// beeps. Caps Lock is the exception and is ignored.
TEST_F(StandinAppKit, MenusMatchKeyEquivalentsByKeyAndModifierMask) {
    PlatformEvent russianB = keyEvent("\xD0\x98", kShiftKeyMask | kCommandKeyMask);
    // The text typed is not a Latin letter, but commandCharacters says what the key means together
    // with Command. The expected About panel shows that menus match on the latter.
    russianB.commandCharacters = "B";
    constexpr unsigned long kCapsLock = 1ul << 16;
    struct Case {
        PlatformEvent key;
        const char* outcome;
    };
    const Case cases[] = {
        {keyEvent("h", kOptionKeyMask | kCommandKeyMask), "hide others"},
        {keyEvent("h", kOptionKeyMask | kCommandKeyMask | kCapsLock), "hide others"},
        {keyEvent("h", kCommandKeyMask), "beep"},
        {keyEvent("H", kShiftKeyMask | kOptionKeyMask | kCommandKeyMask), "beep"},
        {keyEvent("b", kCommandKeyMask), "beep"},
        {keyEvent("B", kShiftKeyMask | kCommandKeyMask), "about panel"},
        {russianB, "about panel"},
    };
    std::vector<ScriptStep> script;
    // One script step per row, in the same order, lets the loop at the end pair each event with
    // its case.
    for (const Case& c : cases) script.push_back(c.key);
    auto b = start(script);

    auto item = [](const char* action, const char* key) {
        objc::id i = objc::sendID(objc::getClass("NSMenuItem"), sel("alloc"));
        return objc::sendID(i, sel("initWithTitle:action:keyEquivalent:"), objc::nsString("x"),
                            sel(action), objc::nsString(key));
    };
    auto menu = [] {
        return objc::sendID(objc::sendID(objc::getClass("NSMenu"), sel("alloc")),
                            sel("initWithTitle:"), objc::nsString(""));
    };
    objc::id items = menu();
    objc::id others = item("hideOtherApplications:", "h");
    // Unless told otherwise a menu item expects Command alone, so Option has to be added for this
    // one.
    objc::send(others, sel("setKeyEquivalentModifierMask:"), kOptionKeyMask | kCommandKeyMask);
    objc::id about = item("orderFrontStandardAboutPanel:", "B");  // upper case: with Shift
    objc::id bar = menu();
    objc::id top = item("orderFrontStandardAboutPanel:", "");
    for (objc::id i : {others, about}) {
        objc::send(items, sel("addItem:"), i);
        objc::send(i, sel("release"));
    }
    objc::send(top, sel("setSubmenu:"), items);
    objc::send(bar, sel("addItem:"), top);
    objc::send(app, sel("setMainMenu:"), bar);
    // From the bar down each object now holds the next one, and the bar is held by the
    // application, so the test's own references can go.
    for (objc::id o : {items, top, bar}) objc::send(o, sel("release"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.characters + " flags " + std::to_string(c.key.modifierFlags));
        // All rows share one backend, so what the previous key left behind is cleared first;
        // otherwise an earlier beep would hide this row's result.
        b->appSteps.clear();
        b->beeps = 0;
        objc::send(app, sel("sendEvent:"), nextEvent());
        const std::string got = b->beeps ? "beep" : b->appSteps.empty() ? "" : b->appSteps[0];
        EXPECT_EQ(got, c.outcome);
    }
}

// Who owns the layer depends on the order of the two calls. setLayer: before setWantsLayer: makes
// the view host the given layer, and the other order leaves it to AppKit. Only a hosted layer
// animates a change of its contents, unless its actions forbid it.
TEST_F(StandinAppKit, LayerKindDecidesWhatSettingContentsDoes) {
    auto cgFramework =
        objc::openFramework("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics");
    ASSERT_TRUE(cgFramework);
    auto cg = bindCoreGraphics(*cgFramework);
    ASSERT_TRUE(cg);
    std::vector<uint8_t> pixels(4 * 4 * 4);
    void* space = cg->createDeviceRGB();
    void* context = cg->createBitmapContext(pixels.data(), 4, 4, 8, 16, space, kFrameBitmapInfo);
    void* image = cg->createImage(context);

    struct Case {
        const char* name;
        std::vector<const char*> steps;  // sent to the content view, or the layer's actions
        int frames;
        bool hosting;
        bool animated;
    };
    const Case cases[] = {
        {"layer-backed: AppKit's layer", {"setWantsLayer:"}, 1, false, false},
        {"layer-hosting", {"setLayer:", "setWantsLayer:"}, 1, true, true},
        {"layer-hosting, contents not animated",
         {"setActions:", "setLayer:", "setWantsLayer:"},
         1,
         true,
         false},
        {"a layer given to a layer-backed view is AppKit's",
         {"setWantsLayer:", "setLayer:"},
         1,
         false,
         false},
        {"a layer the view does not want is not shown", {"setLayer:"}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = start({});
        objc::id view = objc::sendID(window, sel("contentView"));
        objc::id own = objc::sendID(objc::getClass("CALayer"), sel("layer"));
        for (const char* step : c.steps) {
            if (std::string_view(step) == "setActions:") {
                // Core Animation looks for an action under the name of the changed property.
                // NSNull as the entry for "contents" ends that search, so the new image appears
                // without a fade.
                objc::id actions = objc::sendID(objc::getClass("NSDictionary"),
                                                sel("dictionaryWithObject:forKey:"),
                                                objc::sendID(objc::getClass("NSNull"), sel("null")),
                                                objc::nsString("contents"));
                objc::send(own, sel(step), actions);
            } else if (std::string_view(step) == "setLayer:") {
                objc::send(view, sel(step), own);
            } else {
                objc::send(view, sel(step), true);
            }
        }
        objc::id layer = objc::sendID(view, sel("layer"));
        // Holds for the last row too: the view there does have a layer, but did not ask to be
        // drawn with it, and so no frame appears.
        ASSERT_NE(layer, objc::nil);
        objc::send(layer, sel("setContents:"), static_cast<objc::id>(image));
        flush();
        ASSERT_EQ(int(b->frames.size()), c.frames);
        if (c.frames > 0) {
            EXPECT_EQ(b->frames[0].layerHosting, c.hosting);
            EXPECT_EQ(b->frames[0].animated, c.animated);
            EXPECT_EQ(b->frames[0].colorSpace, "device RGB");
        }
        objc::send(window, sel("release"));
        window = objc::nil;
    }
    cg->releaseImage(image);
    cg->releaseContext(context);
    cg->releaseColorSpace(space);
}

// On a 2x screen AppKit gives its own layer the window's scale, while a hosted layer keeps 1 until
// somebody sets it. A host with a layer of its own must therefore set the scale itself, or its 2x
// frame is taken for a 1x one.
TEST_F(StandinAppKit, ContentsScaleIsTheLayersOwnWhenHostedAndTheWindowsWhenBacking) {
    auto cgFramework =
        objc::openFramework("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics");
    ASSERT_TRUE(cgFramework);
    auto cg = bindCoreGraphics(*cgFramework);
    ASSERT_TRUE(cg);
    std::vector<uint8_t> pixels(4 * 4 * 4);
    void* space = cg->createDeviceRGB();
    void* context = cg->createBitmapContext(pixels.data(), 4, 4, 8, 16, space, kFrameBitmapInfo);
    void* image = cg->createImage(context);
    struct Case {
        bool hosting;
        double set;  // sent with setContentsScale: first, when not 0
        double shown;
    } cases[] = {{false, 0, 2}, {true, 0, 1}, {true, 2, 2}, {true, 1.5, 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hosting) + " " + std::to_string(c.set));
        auto b = start({}, 2);  // a Retina screen
        EXPECT_EQ(objc::sendFloat(window, sel("backingScaleFactor")), 2);
        objc::id view = objc::sendID(window, sel("contentView"));
        if (c.hosting)
            objc::send(view, sel("setLayer:"),
                       objc::sendID(objc::getClass("CALayer"), sel("layer")));
        objc::send(view, sel("setWantsLayer:"), true);
        objc::id layer = objc::sendID(view, sel("layer"));
        // Sent before the contents and without a flush in between, so both changes fall into one
        // transaction and make a single frame.
        if (c.set != 0) objc::sendReal(layer, sel("setContentsScale:"), c.set);
        objc::send(layer, sel("setContents:"), static_cast<objc::id>(image));
        flush();
        ASSERT_EQ(b->frames.size(), 1u);
        EXPECT_EQ(b->frames[0].contentsScale, c.shown);
        EXPECT_EQ(b->frames[0].backingScale, 2);
        objc::send(window, sel("release"));
        window = objc::nil;
    }
    cg->releaseImage(image);
    cg->releaseContext(context);
    cg->releaseColorSpace(space);
}

TEST_F(StandinObjects, UnknownFrameworkIsAnError) {
    auto fw = objc::openFramework("/System/Library/Frameworks/Metal.framework/Metal");
    ASSERT_FALSE(fw);
    EXPECT_NE(fw.error().message().find("Metal"), std::string::npos);
}

// Restores an environment variable when the test ends.
class EnvGuard {
  public:
    // Saves the value and also removes the variable, so the test starts from "not set" whatever
    // the surroundings hold. The value is copied, because the pointer from getenv may not survive
    // a later setenv.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        unsetenv(name);
    }
    ~EnvGuard() {
        // The optional keeps a variable that was set but empty apart from one that was not set,
        // and each is put back as it was.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SDLBackend, WithoutADisplayOpeningAppKitFailsClearly) {
    struct Case {
        const char* display;
        const char* driver;
        std::string want;  // the whole message, or its start when it ends in SDL's own text
        bool whole;
    };
    const Case cases[] = {
        {nullptr, nullptr,
         "appkit: no display available (neither DISPLAY nor WAYLAND_DISPLAY is set)", true},
        // SDL's "offscreen" driver initialises fine and draws nowhere.
        {nullptr, "offscreen",
         "appkit: no display available (SDL video driver \"offscreen\"; a window needs X11 or "
         "Wayland: set "
         "DISPLAY or WAYLAND_DISPLAY)",
         true},
        {":1999", nullptr, "appkit: no display available: ", false},  // no server there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display ? c.display : "-") + " " + (c.driver ? c.driver : "-"));
        // The guards live for one round and are made before the variables are set. Each case thus
        // starts with none of the three, and the user's own display cannot make the refusal fail
        // to happen.
        EnvGuard display("DISPLAY");
        EnvGuard wayland("WAYLAND_DISPLAY");
        EnvGuard driver("SDL_VIDEODRIVER");
        if (c.display) setenv("DISPLAY", c.display, 1);
        if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
        installBackend(nullptr);  // the default backend, SDL
        FakeApp app;
        Error err = runWindow(app);
        ASSERT_TRUE(err);
        if (c.whole) {
            EXPECT_EQ(err.message(), c.want);
        } else {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // The size check then asks for something after the prefix, since SDL's wording itself
            // is not fixed here.
            EXPECT_EQ(err.message().rfind(c.want, 0), 0u) << err.message();
            EXPECT_GT(err.message().size(), c.want.size()) << "SDL's reason follows";
        }
        // The refusal has to come before the loop asks the application for its first frame.
        EXPECT_EQ(app.frames, 0);
    }
}

}  // namespace
}  // namespace ov
