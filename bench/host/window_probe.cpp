// Runs the window loop with a stand-in app, for measuring the host's own cost and for looking
// at a real window:
//   host_window_probe idle|animating|pattern [seconds]
// idle paints once and then has nothing to do; animating asks for a frame every turn and
// moves a bar across it; pattern shows fixed colour bars for screenshots. The window closes
// after the given seconds (default 10), on Escape or with its close button. On exit it prints
// the frames presented and the frames per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/window_app.h"
#include "render/image.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { Idle, Animating, Pattern };

void fill(ov::Image& img, ov::Rect r, ov::Color c) {
    r = r.intersect(img.bounds());
    for (int y = r.Min.Y; y < r.Max.Y; ++y) {
        for (int x = r.Min.X; x < r.Max.X; ++x) img.set(x, y, c);
    }
}

class ProbeApp : public ov::WindowApp {
  public:
    ProbeApp(Mode mode, double seconds)
        : mode_(mode),
          frame_(ov::rect(0, 0, 1080, 720)),
          end_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(seconds))) {
        paintPattern();
    }

    void Tick() override {
        if (Clock::now() >= end_) closed_ = true;
        if (mode_ == Mode::Animating) dirty_ = true;
    }
    bool Animating() override { return mode_ == Mode::Animating; }
    bool Dirty() override { return dirty_; }
    const ov::Image& Frame() override {
        dirty_ = false;
        ++frames;
        if (mode_ == Mode::Animating) {
            // A bar that moves four pixels a frame, redrawn over the pattern.
            fill(frame_, ov::rect(0, 640, 1080, 680), ov::Color{20, 20, 28, 255});
            const int x = (frames * 4) % 1080;
            fill(frame_, ov::rect(x, 640, x + 120, 680), ov::Color{230, 180, 60, 255});
        }
        return frame_;
    }
    // The probe paints 1080 x 720 pixels at every scale; the layer stretches them.
    void SetBackingScale(double) override {}
    bool Working() override { return false; }
    bool Closed() override { return closed_; }
    void RequestClose() override { closed_ = true; }
    void MouseDown(int x, int y) override { std::printf("mouse down %d %d\n", x, y); }
    void MouseMove(int, int) override {}
    void MouseUp(int x, int y) override { std::printf("mouse up %d %d\n", x, y); }
    void Key(std::string_view name) override {
        std::printf("key %.*s\n", int(name.size()), name.data());
        if (name == "escape") closed_ = true;
    }
    void Wheel(int step) override { std::printf("wheel %d\n", step); }

    int frames = 0;

  private:
    void paintPattern() {
        fill(frame_, frame_.bounds(), ov::Color{20, 20, 28, 255});
        // Opaque red, green, blue and white, then premultiplied half-transparent red.
        const ov::Color bars[] = {{255, 0, 0, 255},
                                  {0, 255, 0, 255},
                                  {0, 0, 255, 255},
                                  {255, 255, 255, 255},
                                  {128, 0, 0, 128}};
        for (int i = 0; i < 5; ++i)
            fill(frame_, ov::rect(40 + i * 200, 40, 200 + i * 200, 300), bars[i]);
        for (int x = 0; x < 1000; ++x) {
            const uint8_t v = uint8_t(x * 255 / 999);
            fill(frame_, ov::rect(40 + x, 340, 41 + x, 420), ov::Color{v, v, v, 255});
        }
        // A marker in each corner, to see that nothing is cut or flipped.
        fill(frame_, ov::rect(0, 0, 20, 20), ov::Color{255, 255, 0, 255});
        fill(frame_, ov::rect(1060, 700, 1080, 720), ov::Color{0, 255, 255, 255});
    }

    Mode mode_;
    ov::Image frame_;
    Clock::time_point end_;
    bool dirty_ = true;
    bool closed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string modeName = argc > 1 ? argv[1] : "idle";
    Mode mode = modeName == "animating" ? Mode::Animating
                : modeName == "pattern" ? Mode::Pattern
                                        : Mode::Idle;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    ProbeApp app(mode, seconds);
    const auto start = Clock::now();
    ov::Error err = ov::runWindow(app);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (err) {
        std::fprintf(stderr, "window failed: %s\n", err.message().c_str());
        return 1;
    }
    std::printf("frames %d seconds %.2f fps %.1f\n", app.frames, took, app.frames / took);
    return 0;
}
