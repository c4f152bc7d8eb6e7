// The SDL backend with a real X server: Xvfb is started for the test, xdotool drives the
// window the way a user would, and ImageMagick reads pixels back from the screen. Skipped
// when those programs are not installed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_app.h"
#include "host/standin/platform.h"
#include "host/window_app.h"
#include "test_support/x_server.h"

// SDL's X11 driver opens a D-Bus connection whose library keeps a buffer until the process
// ends; that is theirs to keep, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace ov {
namespace {

constexpr int kScreenW = 1280, kScreenH = 800;
// The window is centred on the screen.
constexpr int kLeft = (kScreenW - 1080) / 2, kTop = (kScreenH - 720) / 2;

// Paints a red and a half-transparent blue block, then plays the user's part from inside the
// loop: while the window is up, Tick runs xdotool and reads the screen.
class DrivenApp : public FakeApp {
  public:
    DrivenApp() {
        closeOnEscape = true;
        frame.set(0, 0, Color{255, 255, 255, 255});
        for (int y = 100; y < 140; ++y) {
            for (int x = 200; x < 260; ++x) {
                frame.set(x, y, Color{255, 0, 0, 255});
                frame.set(x + 100, y, Color{0, 0, 128, 128});
            }
        }
        dirtyOnTicks = {1};
    }

    void Tick() override {
        FakeApp::Tick();
        if (ticks == 5) {
            geometry =
                commandOutput("xdotool search --name '^Orrin Vale$' getwindowgeometry 2>/dev/null");
            red = screenPixel(kLeft + 220, kTop + 120);
            blue = screenPixel(kLeft + 320, kTop + 120);
            corner = screenPixel(kLeft, kTop);
            const std::string at = std::to_string(kLeft + 10) + " " + std::to_string(kTop + 20);
            std::system(
                ("xdotool mousemove " + at + " sleep 0.1 click 1 click 3 click 4 click 5").c_str());
            std::system("xdotool key shift+space Up Tab Return Escape");
        }
        if (ticks > 1000) RequestClose();  // the driver failed; do not hang
    }

    std::string geometry, red, blue, corner;
};

TEST(SDLWindow, RealWindowShowsFramesAndTakesInput) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    XServer x(kScreenW, kScreenH);
    ASSERT_TRUE(x.running());
    const char* old = std::getenv("DISPLAY");
    const std::string oldDisplay = old ? old : "";
    setenv("DISPLAY", x.display().c_str(), 1);
    standin::installBackend(nullptr);

    DrivenApp app;
    Error err = runWindow(app);
    SDL_Quit();
    if (oldDisplay.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", oldDisplay.c_str(), 1);
    }
    ASSERT_FALSE(err) << err.message();

    EXPECT_NE(app.geometry.find("Position: " + std::to_string(kLeft) + "," + std::to_string(kTop)),
              std::string::npos)
        << app.geometry;
    EXPECT_NE(app.geometry.find("Geometry: 1080x720"), std::string::npos) << app.geometry;
    EXPECT_EQ(app.red, "255,0,0");
    EXPECT_EQ(app.blue, "0,0,128");  // premultiplied, shown over black
    EXPECT_EQ(app.corner, "255,255,255");

    std::vector<std::string> noMoves;
    for (const std::string& line : app.input) {
        if (line.rfind("move ", 0) != 0) noMoves.push_back(line);
    }
    EXPECT_EQ(noMoves, (std::vector<std::string>{"down 10 20", "up 10 20", "wheel -28", "wheel 28",
                                                 "key space", "key return", "key escape"}));
    EXPECT_EQ(app.closeRequests, 0) << "Escape closed the app, not the driver's time limit";
}

// The same at the stand-in's 2x setting, a Retina-like screen: the window has twice the pixels
// and the app's 2x frame fills it pixel for pixel, while the pointer still arrives in points.
class DrivenApp2x : public FakeApp {
  public:
    static constexpr int kScreenW = 2560, kScreenH = 1600;
    static constexpr int kLeft = (kScreenW - 2160) / 2, kTop = (kScreenH - 1440) / 2;

    DrivenApp2x() { closeOnEscape = true; }
    void SetBackingScale(double scale) override {
        FakeApp::SetBackingScale(scale);
        // One red pixel in a blue block: a 1x frame enlarged could not show a single pixel.
        for (int y = 200; y < 240; ++y)
            for (int x = 400; x < 480; ++x) frame.set(x, y, Color{0, 0, 255, 255});
        frame.set(441, 221, Color{255, 0, 0, 255});
    }
    void Tick() override {
        FakeApp::Tick();
        if (ticks == 5) {
            geometry =
                commandOutput("xdotool search --name '^Orrin Vale$' getwindowgeometry 2>/dev/null");
            red = screenPixel(kLeft + 441, kTop + 221);
            beside = screenPixel(kLeft + 442, kTop + 221);
            const std::string at = std::to_string(kLeft + 21) + " " + std::to_string(kTop + 41);
            std::system(("xdotool mousemove " + at + " sleep 0.1 click 1").c_str());
            std::system("xdotool key Escape");
        }
        if (ticks > 1000) RequestClose();
    }
    std::string geometry, red, beside;
};

TEST(SDLWindow, TwiceThePixelsAtTheScaleSettingWithThePointerInPoints) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    XServer x(DrivenApp2x::kScreenW, DrivenApp2x::kScreenH);
    ASSERT_TRUE(x.running());
    const char* old = std::getenv("DISPLAY");
    const std::string oldDisplay = old ? old : "";
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("ORRIN_VALE_STANDIN_SCALE", "2", 1);
    standin::installBackend(nullptr);

    DrivenApp2x app;
    Error err = runWindow(app);
    SDL_Quit();
    unsetenv("ORRIN_VALE_STANDIN_SCALE");
    if (oldDisplay.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", oldDisplay.c_str(), 1);
    }
    ASSERT_FALSE(err) << err.message();

    EXPECT_EQ(app.scales, std::vector<double>{2});
    EXPECT_NE(app.geometry.find("Geometry: 2160x1440"), std::string::npos) << app.geometry;
    EXPECT_EQ(app.red, "255,0,0");
    EXPECT_EQ(app.beside, "0,0,255");
    std::vector<std::string> noMoves;
    for (const std::string& line : app.input) {
        if (line.rfind("move ", 0) != 0) noMoves.push_back(line);
    }
    EXPECT_EQ(noMoves, (std::vector<std::string>{"down 10 20", "up 10 20", "key escape"}));
}

}  // namespace
}  // namespace ov
