/*
 * Builds the input events that tests script and plays them back to the host, one step per poll,
 * while recording what the host does in return. The event helpers layer on one another: title bar
 * clicks start from a mouse event, and quit and menu events from a system event. The poll counter
 * is the shared clock: poll() advances it, and activities and frames are stamped with its value.
 * The height stored by createWindow() also matters later, because poll() uses it to place the
 * final close click.
 */
#include "host/standin/scripted_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ov::standin {

PlatformEvent mouseEvent(unsigned long type, double x, double y) {
    PlatformEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    return e;
}

PlatformEvent keyEvent(std::string characters, unsigned long modifierFlags) {
    PlatformEvent e;
    e.type = kKeyDown;
    e.characters = std::move(characters);
    e.modifierFlags = modifierFlags;
    return e;
}

PlatformEvent scrollEvent(double lines) {
    PlatformEvent e = mouseEvent(kScrollWheel, 300, 400);
    e.scrollingDeltaY = lines;
    return e;
}

PlatformEvent preciseScrollEvent(double points) {
    PlatformEvent e = mouseEvent(kScrollWheel, 300, 400);
    // Marks the delta as points; scrollEvent() leaves this flag alone, and its delta counts lines.
    e.preciseDeltas = true;
    e.scrollingDeltaY = points;
    return e;
}

namespace {
// The buttons sit at the left of the title bar, in its middle.
PlatformEvent titleBarClick(double x, double contentHeight, SystemAction action) {
    // The origin is at the bottom-left, so a y above contentHeight lies in the title bar: for 600
    // points of content, 600 plus half the bar's height.
    PlatformEvent e = mouseEvent(kLeftMouseDown, x, contentHeight + kTitleBarHeight / 2);
    e.action = action;
    return e;
}
}  // namespace

PlatformEvent closeButtonEvent(double contentHeight) {
    return titleBarClick(14, contentHeight, SystemAction::CloseWindow);
}

PlatformEvent miniaturizeButtonEvent(double contentHeight) {
    return titleBarClick(34, contentHeight, SystemAction::MiniaturizeWindow);
}

PlatformEvent titleBarDragEvent(double contentHeight) {
    return titleBarClick(500, contentHeight, SystemAction::DragWindow);
}

PlatformEvent moveToScreenEvent(double scale, double contentHeight) {
    // Keeps the drag's position and DragWindow action, adding only the new screen's scale.
    PlatformEvent e = titleBarDragEvent(contentHeight);
    e.screenScale = scale;
    return e;
}

PlatformEvent systemEvent(SystemAction action) {
    PlatformEvent e;
    e.type = kAppKitDefined;
    e.inWindow = false;
    e.action = action;
    return e;
}

PlatformEvent quitEvent(QuitReason reason) {
    PlatformEvent e = systemEvent(SystemAction::QuitApp);
    e.quitReason = reason;
    return e;
}

PlatformEvent aboutPanelCloseEvent() {
    PlatformEvent e = mouseEvent(kLeftMouseDown, 14, 200);
    e.inWindow = false;
    e.inAboutPanel = true;
    e.action = SystemAction::CloseAboutPanel;
    return e;
}

PlatformEvent menuChoiceEvent(size_t index, std::string title) {
    PlatformEvent e = systemEvent(SystemAction::ChooseMenuItem);
    e.menuIndex = index;
    e.menuItem = std::move(title);
    return e;
}

void ScriptedBackend::beginActivity(uint64_t options, std::string_view reason) {
    activities.push_back(Activity{options, std::string(reason), polls, -1});
}

// Ends the earliest activity still held, and does nothing if none is. With two begun at polls 3
// and 5, a call at poll 8 ends the first and leaves the second at -1.
void ScriptedBackend::endActivity() {
    for (Activity& a : activities) {
        if (a.ended < 0) {
            a.ended = polls;
            return;
        }
    }
}

void ScriptedBackend::exitProcess() {
    std::fprintf(stderr,
                 "scripted backend: terminate: ended the process through exit(), bypassing the "
                 "session's end\n");
    std::abort();
}

Error ScriptedBackend::open(FrameworkName framework) {
    return framework == FrameworkName::AppKit ? appKitError : coreGraphicsError;
}

bool ScriptedBackend::createWindow(int w, int h, unsigned long style) {
    // A refusal leaves the window count, size and style as they were.
    if (refuseWindow) return false;
    ++windowsCreated;
    width = w;
    height = h;
    styleMask = style;
    return true;
}

void ScriptedBackend::destroyWindow() {
    visible = false;
    destroyed = true;
}

std::optional<PlatformEvent> ScriptedBackend::poll(double waitSeconds) {
    // Counted before the step is chosen, so a frame presented in answer to the first step has poll
    // 1.
    ++polls;
    waits.push_back(waitSeconds);
    if (next_ < script_.size()) return script_[next_++];
    // A few hundred polls is seconds of idling; a host that ignores the close button for that
    // long would otherwise hang the test run.
    constexpr int kPollsAllowedAfterEnd = 300;
    // The first poll past the script clicks close; the next 299 return nothing, and the 301st
    // aborts.
    if (pollsAfterEnd_++ == 0) return closeButtonEvent(height);
    if (pollsAfterEnd_ > kPollsAllowedAfterEnd) {
        std::fprintf(stderr,
                     "scripted backend: the host kept polling after the script ended and the close "
                     "button was pressed\n");
        std::abort();
    }
    return std::nullopt;
}

void ScriptedBackend::present(const uint8_t* bgra, int w, int h, size_t stride,
                              const PresentInfo& info) {
    Frame f;
    f.width = w;
    f.height = h;
    f.poll = polls;
    f.layerHosting = info.layerHosting;
    f.animated = info.animated;
    f.colorSpace = std::string(info.colorSpace);
    f.contentsScale = info.contentsScale;
    f.backingScale = info.backingScale;
    f.committedByRunLoop = info.committedByRunLoop;
    // Rows are stored packed, whatever the source stride. With w = 3 and stride = 16, row 1 is
    // read from byte 16 and stored at byte 12.
    f.bgra.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        std::memcpy(f.bgra.data() + size_t(y) * size_t(w) * 4, bgra + size_t(y) * stride,
                    size_t(w) * 4);
    }
    frames.push_back(std::move(f));
}

}  // namespace ov::standin
