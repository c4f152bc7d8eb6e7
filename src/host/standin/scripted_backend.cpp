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

PlatformEvent keyEvent(std::string characters) {
    PlatformEvent e;
    e.type = kKeyDown;
    e.characters = std::move(characters);
    return e;
}

PlatformEvent scrollEvent(double deltaY) {
    PlatformEvent e;
    e.type = kScrollWheel;
    e.deltaY = deltaY;
    return e;
}

PlatformEvent closeButtonEvent() {
    PlatformEvent e;
    e.type = kAppKitDefined;
    e.closeButton = true;
    return e;
}

Error ScriptedBackend::open(FrameworkName framework) {
    return framework == FrameworkName::AppKit ? appKitError : coreGraphicsError;
}

bool ScriptedBackend::createWindow(int w, int h, unsigned long style) {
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

std::optional<PlatformEvent> ScriptedBackend::poll() {
    ++polls;
    if (next_ < script_.size()) return script_[next_++];
    // A few hundred polls is seconds of idling; a host that ignores the close button for that
    // long would otherwise hang the test run.
    constexpr int kPollsAllowedAfterEnd = 300;
    if (pollsAfterEnd_++ == 0) return closeButtonEvent();
    if (pollsAfterEnd_ > kPollsAllowedAfterEnd) {
        std::fprintf(stderr,
                     "scripted backend: the host kept polling after the script ended and the close "
                     "button was pressed\n");
        std::abort();
    }
    return std::nullopt;
}

void ScriptedBackend::present(const uint8_t* bgra, int w, int h, size_t stride) {
    Frame f;
    f.width = w;
    f.height = h;
    f.poll = polls;
    f.bgra.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        std::memcpy(f.bgra.data() + size_t(y) * size_t(w) * 4, bgra + size_t(y) * stride,
                    size_t(w) * 4);
    }
    frames.push_back(std::move(f));
}

}  // namespace ov::standin
