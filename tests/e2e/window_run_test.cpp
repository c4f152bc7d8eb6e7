// The launcher's real window, run as a process on a private X server and driven the way a
// player would with xdotool: the demo, Escape, the Quit button, and a live start against the
// release server that ends with Play starting the sample game. Screenshots go to the build
// folder's artifacts. Skipped when Xvfb, xdotool or ImageMagick's import is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/fsutil.h"
#include "launcher_fixture.h"
#include "render/palette.h"
#include "test_support/file_probe.h"
#include "test_support/x_server.h"

namespace ov::testing {
namespace {

constexpr int kScreenW = 1280, kScreenH = 800;
constexpr int kWindowW = 1080, kWindowH = 720;

// Points in window pixels: inside the Play plate away from its label, and the middle of Quit.
constexpr int kPlayFaceX = 812, kPlayFaceY = 640;
constexpr int kQuitX = 717, kQuitY = 656;

std::string rgb(Color c) {
    return std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B);
}

struct Geometry {
    int x = -1, y = -1, w = 0, h = 0;
};

class WindowRun : public LauncherE2E {
  protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool", "import"}) {
            if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
        }
        LauncherE2E::SetUp();
        x_ = std::make_unique<XServer>(kScreenW, kScreenH);
        ASSERT_TRUE(x_->running()) << "Xvfb did not start";
    }
    void TearDown() override {
        if (launcher_.pid > 0) {
            // A launcher still running here means the test failed; do not leave it behind.
            (void)finishLauncher(launcher_, std::chrono::seconds(0));
        }
        x_.reset();
        LauncherE2E::TearDown();
    }

    void start(const std::vector<std::string>& args) {
        launcher_ = startLauncher({{"DISPLAY", x_->display()}}, args);
        ASSERT_GT(launcher_.pid, 0);
    }
    LauncherRun finish() {
        LauncherRun run = finishLauncher(launcher_, std::chrono::seconds(30));
        launcher_.pid = -1;
        return run;
    }

    // Waits (bounded) for the launcher's window to be mapped and returns where it is.
    Geometry waitForWindow() {
        std::string out;
        for (int i = 0; i < 300 && out.find("Geometry:") == std::string::npos; ++i) {
            out = x_->run(
                "xdotool search --onlyvisible --name '^Orrin Vale$' getwindowgeometry 2>/dev/null");
            if (out.find("Geometry:") == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Geometry g;
        size_t pos = out.find("Position:");
        size_t size = out.find("Geometry:");
        if (pos != std::string::npos) std::sscanf(out.c_str() + pos, "Position: %d,%d", &g.x, &g.y);
        if (size != std::string::npos)
            std::sscanf(out.c_str() + size, "Geometry: %dx%d", &g.w, &g.h);
        return g;
    }

    // Waits (bounded) until the window pixel (x, y) shows want; returns the last colour seen.
    std::string waitForPixel(int x, int y, const std::string& want) {
        std::string seen;
        for (int i = 0; i < 200; ++i) {
            seen = x_->pixel(at_.x + x, at_.y + y);
            if (seen == want) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return seen;
    }

    // There is no window manager: keys go to the window under the pointer, so every input
    // starts by moving the pointer onto the window.
    void pointerTo(int x, int y) {
        x_->run("xdotool mousemove " + std::to_string(at_.x + x) + " " + std::to_string(at_.y + y) +
                " sleep 0.2");
    }
    void click(int x, int y) {
        pointerTo(x, y);
        x_->run("xdotool click 1");
    }

    // Saves the whole screen under the build folder's artifacts; returns the file's size.
    long screenshot(const std::string& name) {
        EXPECT_FALSE(mkdirAll(OV_ARTIFACT_DIR, 0755));
        const std::string path = std::string(OV_ARTIFACT_DIR) + "/" + name;
        (void)removeAll(path);
        x_->run("import -window root '" + path + "' 2>/dev/null");
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
    }

    std::unique_ptr<XServer> x_;
    Started launcher_;
    Geometry at_;
};

TEST_F(WindowRun, DemoShowsCentredWindowEnablesPlayAndClosesOnEscape) {
    start({"-demo"});
    at_ = waitForWindow();
    ASSERT_EQ(at_.w, kWindowW) << "no 1080 x 720 window titled \"Orrin Vale\" appeared\n"
                               << readOr(launcher_.outPath) << readOr(launcher_.errPath);
    EXPECT_EQ(at_.h, kWindowH);
    EXPECT_EQ(at_.x, (kScreenW - kWindowW) / 2);
    EXPECT_EQ(at_.y, (kScreenH - kWindowH) / 2);

    // Play turns from the disabled sand plate to ember once the script has run.
    EXPECT_EQ(waitForPixel(kPlayFaceX, kPlayFaceY, rgb(palette::ember)), rgb(palette::ember));
    EXPECT_GT(screenshot("demo-window.png"), 0);

    pointerTo(kWindowW / 2, kWindowH / 2);
    x_->run("xdotool key Escape");
    LauncherRun run = finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.log.find("gui failed"), std::string::npos) << run.log;
    // The demo touches no file: nothing was installed and no game started.
    EXPECT_FALSE(isDirectory(gameDir()));
    EXPECT_EQ(run.out.find("Starting "), std::string::npos) << run.out;
}

TEST_F(WindowRun, ClickOnQuitClosesTheWindow) {
    start({"-demo"});
    at_ = waitForWindow();
    ASSERT_EQ(at_.w, kWindowW) << "no 1080 x 720 window titled \"Orrin Vale\" appeared\n"
                               << readOr(launcher_.outPath) << readOr(launcher_.errPath);
    // Hovering Quit lightens its plate, which shows the window is taking pointer input
    // before the click is sent.
    pointerTo(kQuitX, kQuitY - 10);
    EXPECT_EQ(waitForPixel(kQuitX - 45, kQuitY - 10, rgb(palette::parchmentPale)),
              rgb(palette::parchmentPale));
    click(kQuitX, kQuitY);
    LauncherRun run = finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(WindowRun, LiveWindowReachesReadyAndPlayStartsTheGame) {
    packSampleRelease("v1.0.61");
    startServer();
    start({});
    at_ = waitForWindow();
    ASSERT_EQ(at_.w, kWindowW) << "no 1080 x 720 window titled \"Orrin Vale\" appeared\n"
                               << readOr(launcher_.outPath) << readOr(launcher_.errPath);

    ASSERT_EQ(waitForPixel(kPlayFaceX, kPlayFaceY, rgb(palette::ember)), rgb(palette::ember))
        << readOr(root_ + "/launcher.log");
    EXPECT_GT(screenshot("live-ready.png"), 0);
    EXPECT_TRUE(inOrder(readOr(root_ + "/launcher.log"), {"Updating game (none) → v1.0.61"}));
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.61\n");

    click(kPlayFaceX + 100, kPlayFaceY + 10);
    LauncherRun run = finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(inOrder(run.out, {"Starting " + gameDir() + "/OrrinVale",
                                  "Orrin Vale: the tower awaits", "Game is running."}))
        << run.out;
    // The sample release has a manifest, so the archive is streamed by ranges, never whole.
    EXPECT_GT(served("orrin-vale-linux.zip", 206), 0);
    EXPECT_EQ(served("orrin-vale-linux.zip", 200), 0);
}

// No X server needed: the launcher must fail cleanly when it cannot open a window.
class WindowlessRun : public LauncherE2E {};

TEST_F(WindowlessRun, NoDisplayFailsWithExitCodeOne) {
    const std::string deadDisplay = ":" + std::to_string(4000 + ::getpid() % 1000);
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* cause;
    };
    const Case cases[] = {
        {"no display named", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"display with no server", {{"DISPLAY", deadDisplay}}, "no display available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)removeAll(root_ + "/launcher.log");
        LauncherRun run = runLauncher(c.env, {});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(inOrder(run.log, {"gui failed: appkit: ", c.cause, "ERROR appkit: "}))
            << run.log;
        EXPECT_NE(run.err.find("appkit: "), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace ov::testing
