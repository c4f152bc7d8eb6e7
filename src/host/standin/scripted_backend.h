// A backend for tests: it plays a script of input, one step per poll, and records what the
// host did with the window, including a copy of every presented frame.
//
// A step is an event, or nothing (a poll that finds no event, so the host idles; it is never
// made to wait, whatever it asks for, so tests take no time). When the
// script runs out, the close button is clicked; a host that still does not end is stopped
// after a bounded number of further polls rather than left to hang the test.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/standin/platform.h"
#include "render/layout.h"

namespace ov::standin {

using ScriptStep = std::optional<PlatformEvent>;

// Script helpers; positions are AppKit's window coordinates, in points from the bottom-left.
PlatformEvent mouseEvent(unsigned long type, double x, double y);
PlatformEvent keyEvent(std::string characters, unsigned long modifierFlags = 0);
// A mouse wheel's step, in lines.
PlatformEvent scrollEvent(double lines);
// A trackpad's delta, in points.
PlatformEvent preciseScrollEvent(double points);
// Clicks in the title bar of a window whose content is contentHeight points high: on the close
// or the minimise button, or a drag of the title bar (AppKit tracks each until the mouse-up).
PlatformEvent closeButtonEvent(double contentHeight = layout::kWindowHeight);
PlatformEvent miniaturizeButtonEvent(double contentHeight = layout::kWindowHeight);
PlatformEvent titleBarDragEvent(double contentHeight = layout::kWindowHeight);
// A drag of the title bar that leaves the window on a screen whose backing scale factor is
// `scale` (a Retina screen beside a plain one, say).
PlatformEvent moveToScreenEvent(double scale, double contentHeight = layout::kWindowHeight);
// What the Dock and the system send: restore the window, hide or unhide the application,
// activate another application or this one again.
PlatformEvent systemEvent(SystemAction action);
// The quit Apple event: the Dock's Quit, or the system's at logout, restart or shutdown.
PlatformEvent quitEvent(QuitReason reason);
// A click on the About panel's close button.
PlatformEvent aboutPanelCloseEvent();
// The item titled title chosen with the mouse from the menu bar's index-th menu (0: the
// application menu).
PlatformEvent menuChoiceEvent(size_t index, std::string title);
inline constexpr ScriptStep kNoEvent = std::nullopt;

class ScriptedBackend : public Backend {
  public:
    explicit ScriptedBackend(std::vector<ScriptStep> script) : script_(std::move(script)) {}

    // Failures and systems to simulate, set before the host runs.
    Error appKitError;
    Error coreGraphicsError;
    bool refuseWindow = false;
    bool systemHasActivate = true;         // macOS 14 and later
    bool systemRefusesActivate = false;    // activate is asked for and not granted
    std::set<std::string> missingSymbols;  // framework symbols this system lacks
    double scale = 1;                      // backingScaleFactor of the screen the window opens on
    bool inBundle = false;                 // started from an application bundle

    struct Frame {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> bgra;  // rows of width * 4 bytes
        int poll = 0;               // polls made before this frame was presented
        bool layerHosting = false;  // as PresentInfo tells
        bool animated = false;
        std::string colorSpace;
        double contentsScale = 1;  // the layer's, when it showed this frame
        double backingScale = 1;   // the window's screen's
        // Shown only when the run loop next ran, by the implicit transaction: a turn late.
        bool committedByRunLoop = false;
    };

    // What the host did.
    std::vector<Frame> frames;
    std::vector<PlatformEvent> passedOn;  // handed back through sendEvent:
    int polls = 0;
    std::vector<double> waits;  // what each poll was willing to wait, in seconds
    std::vector<std::string> warnings;
    // Quit Apple events the application cancelled, by reason ("logout"): each a failure, since
    // at logout, restart and shutdown it stops the player's whole session from ending.
    std::vector<std::string> cancelledQuits;
    int windowsCreated = 0;
    int width = 0;
    int height = 0;
    unsigned long styleMask = 0;
    std::string title;
    bool centered = false;
    // "finishLaunching", "activate" and the other requests ("about panel", "hide others"), in
    // the order they took effect.
    std::vector<std::string> appSteps;
    std::optional<unsigned long> activationPolicy;  // the last one set
    struct Activity {
        uint64_t options = 0;
        std::string reason;
        int begun = 0;   // polls made when it began
        int ended = -1;  // polls made when it ended; -1 while it is held
    };
    std::vector<Activity> activities;
    int beeps = 0;
    bool visible = false;
    bool destroyed = false;

    Error open(FrameworkName framework) override;
    bool createWindow(int w, int h, unsigned long style) override;
    void destroyWindow() override;
    void setTitle(std::string_view t) override { title = std::string(t); }
    void center() override { centered = true; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    void finishLaunching() override { appSteps.push_back("finishLaunching"); }
    void activate() override { appSteps.push_back("activate"); }
    void beep() override { ++beeps; }
    void request(std::string_view what) override { appSteps.emplace_back(what); }
    void setActivationPolicy(unsigned long policy) override { activationPolicy = policy; }
    void warn(std::string_view text) override { warnings.emplace_back(text); }
    void quitCancelled(QuitReason reason) override {
        cancelledQuits.emplace_back(quitReasonName(reason));
    }
    bool bundled() const override { return inBundle; }
    void beginActivity(uint64_t options, std::string_view reason) override;
    void endActivity() override;
    // The test fails at once: the process would have ended without the session's own ending.
    void exitProcess() override;
    bool hasActivate() const override { return systemHasActivate; }
    bool refusesActivate() const override { return systemRefusesActivate; }
    bool lacksSymbol(std::string_view name) const override {
        return missingSymbols.count(std::string(name)) > 0;
    }
    double screenScale() const override { return scale; }
    std::optional<PlatformEvent> poll(double waitSeconds) override;
    void dispatched(const PlatformEvent& e) override { passedOn.push_back(e); }
    void present(const uint8_t* bgra, int w, int h, size_t stride,
                 const PresentInfo& info) override;

  private:
    std::vector<ScriptStep> script_;
    size_t next_ = 0;
    int pollsAfterEnd_ = 0;
};

}  // namespace ov::standin
