// The stand-in platform where the host relies on it beyond what the loop tests show: the
// SDL key texts, NSString round trips, sends to nil, and the refusal to run without a display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fake_app.h"
#include "host/cocoa_window.h"
#include "host/objc_bridge.h"
#include "host/standin/platform.h"
#include "host/standin/scripted_backend.h"
#include "host/standin/sdl_backend.h"
#include "host/window_app.h"

namespace ov {
namespace {

using namespace standin;

TEST(SDLKeys, TextsMatchWhatTheHostExpects) {
    struct Case {
        int32_t key;
        bool shift;
        std::optional<std::string> text;
        std::string_view name;  // what the window loop makes of it
    };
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
        if (got) {
            EXPECT_EQ(keyName(*got), c.name);
        }
    }
}

class StandinObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        installBackend(std::make_shared<ScriptedBackend>(std::vector<ScriptStep>{}));
        ASSERT_TRUE(objc::openFramework("/System/Library/Frameworks/AppKit.framework/AppKit"));
        pool =
            objc::sendID(objc::sendID(objc::getClass("NSAutoreleasePool"), objc::selector("alloc")),
                         objc::selector("init"));
    }
    void TearDown() override {
        objc::send(pool, objc::selector("drain"));
        installBackend(nullptr);
    }
    objc::id pool = objc::nil;
};

TEST_F(StandinObjects, NSStringTextRoundTripsAndIsCappedAt65Bytes) {
    struct Case {
        std::string in;
        std::string out;
    };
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
    EXPECT_EQ(objc::nsString("\xff"), objc::nil);
    EXPECT_EQ(objc::nsstringText(objc::nil), "");
}

TEST_F(StandinObjects, SendsToNilAnswerZero) {
    const objc::Point p = objc::sendPoint(objc::nil, objc::selector("locationInWindow"));
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(objc::sendFloat(objc::nil, objc::selector("deltaY")), 0);
    EXPECT_FALSE(objc::sendBool(objc::nil, objc::selector("isVisible")));
    MousePosition m = cocoaMouse(objc::nil, 720);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 720);
}

// Mistakes that are undefined or fatal on the real platform stop the stand-in at once, naming
// the message, instead of passing quietly.
TEST_F(StandinObjects, HostMistakesStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    objc::id app =
        objc::sendID(objc::getClass("NSApplication"), objc::selector("sharedApplication"));
    ASSERT_NE(app, objc::nil);
    EXPECT_DEATH(objc::send(app, objc::selector("run")),
                 "NSApplication run\\]: unrecognized selector");
    EXPECT_DEATH(objc::send(app, objc::selector("sendEvent:")),
                 "sendEvent:\\]: sent with 0 word arguments");
    objc::id window = objc::sendID(objc::getClass("NSWindow"), objc::selector("alloc"));
    EXPECT_DEATH((void)objc::sendWord(window, objc::selector("isVisible")),
                 "returns BOOL but was read as integer");
    EXPECT_DEATH(objc::send(window, objc::selector("setTitle:"), app),
                 "setTitle:: argument of unexpected class");
    objc::send(window, objc::selector("release"));
}

TEST_F(StandinObjects, UnknownFrameworkIsAnError) {
    auto fw = objc::openFramework("/System/Library/Frameworks/Metal.framework/Metal");
    ASSERT_FALSE(fw);
    EXPECT_NE(fw.error().message().find("Metal"), std::string::npos);
}

// Restores an environment variable when the test ends.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        unsetenv(name);
    }
    ~EnvGuard() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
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
            EXPECT_EQ(err.message().rfind(c.want, 0), 0u) << err.message();
            EXPECT_GT(err.message().size(), c.want.size()) << "SDL's reason follows";
        }
        EXPECT_EQ(app.frames, 0);
    }
}

}  // namespace
}  // namespace ov
