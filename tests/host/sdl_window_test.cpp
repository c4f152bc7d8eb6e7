// The SDL backend with a real X server: Xvfb is started for the test, xdotool drives the
// window the way a user would, and ImageMagick reads pixels back from the screen. Skipped
// when those programs are not installed.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_app.h"
#include "host/standin/platform.h"
#include "host/window_app.h"

extern char** environ;

// SDL's X11 driver opens a D-Bus connection whose library keeps a buffer until the process
// ends; that is theirs to keep, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace ov {
namespace {

constexpr int kScreenW = 1280, kScreenH = 800;
// The window is centred on the screen.
constexpr int kLeft = (kScreenW - 1080) / 2, kTop = (kScreenH - 720) / 2;

bool onPath(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The screen's colour at (x, y) as "r,g,b".
std::string screenPixel(int x, int y) {
    std::string txt = output("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                             std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    size_t open = txt.find('(', txt.find('\n'));
    size_t close = txt.find(')', open);
    if (open == std::string::npos || close == std::string::npos) return "?";
    std::string rgb = txt.substr(open + 1, close - open - 1);
    std::string compact;
    for (char c : rgb) {
        if (c != ' ') compact += c;
    }
    return compact;
}

class XServer {
  public:
    XServer() {
        for (int n = 140; n < 170 && pid_ <= 0; ++n) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            struct stat st;
            if (stat(lock.c_str(), &st) == 0) continue;
            display_ = ":" + std::to_string(n);
            std::string screen = std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24";
            const char* argv[] = {"Xvfb",         display_.c_str(), "-screen", "0",
                                  screen.c_str(), "-nolisten",      "tcp",     nullptr};
            pid_t pid;
            if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) !=
                0)
                return;
            pid_ = pid;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            for (int i = 0; i < 100 && stat(socket.c_str(), &st) != 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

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
            geometry = output("xdotool search --name '^Orrin Vale$' getwindowgeometry 2>/dev/null");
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
    XServer x;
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

}  // namespace
}  // namespace ov
