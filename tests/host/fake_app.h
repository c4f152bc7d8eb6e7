// A WindowApp that records what the window loop asks of it and paints a fixed frame.
#pragma once

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "host/frame_present.h"
#include "host/window_app.h"
#include "render/image.h"

namespace ov {

class FakeApp : public WindowApp {
  public:
    FakeApp() : frame(rect(0, 0, kFrameWidth, kFrameHeight)) {}

    // Behaviour: Dirty or Animating during the given ticks (1 is the first loop turn).
    std::set<int> dirtyOnTicks;
    std::set<int> animatingOnTicks;
    // Working after these ticks (0: before the first).
    std::set<int> workingOnTicks;
    bool closeOnEscape = false;
    Image frame;

    // What happened, one line per input call, e.g. "down 3 720", "key return", "wheel -28".
    std::vector<std::string> input;
    int ticks = 0;
    int frames = 0;
    int closeRequests = 0;
    std::vector<double> scales;  // every SetBackingScale

    void Tick() override {
        ++ticks;
        if (dirtyOnTicks.count(ticks)) dirty_ = true;
    }
    bool Animating() override { return animatingOnTicks.count(ticks) > 0; }
    bool Dirty() override { return dirty_; }
    const Image& Frame() override {
        dirty_ = false;
        ++frames;
        return frame;
    }
    // A new scale brings a frame of the new size (blank) and makes a frame due.
    void SetBackingScale(double scale) override {
        scales.push_back(scale);
        const Rect size = rect(0, 0, int(std::lround(kFrameWidth * scale)),
                               int(std::lround(kFrameHeight * scale)));
        if (size == frame.bounds()) return;
        frame = Image(size);
        dirty_ = true;
    }
    bool Working() override { return workingOnTicks.count(ticks) > 0; }
    bool Closed() override { return closed_; }
    void RequestClose() override {
        ++closeRequests;
        closed_ = true;
    }
    void MouseDown(int x, int y) override {
        input.push_back("down " + std::to_string(x) + " " + std::to_string(y));
    }
    void MouseMove(int x, int y) override {
        input.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    }
    void MouseUp(int x, int y) override {
        input.push_back("up " + std::to_string(x) + " " + std::to_string(y));
    }
    void Key(std::string_view name) override {
        input.push_back("key " + std::string(name));
        if (closeOnEscape && name == "escape") closed_ = true;
    }
    void Wheel(int step) override { input.push_back("wheel " + std::to_string(step)); }

  private:
    bool dirty_ = false;
    bool closed_ = false;
};

}  // namespace ov
