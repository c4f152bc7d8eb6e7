// The stand-in platform's window system seam. The AppKit and CoreGraphics stand-ins turn the
// host's messages into calls on a Backend, which owns the one real (or scripted) window and
// produces its input. Two backends exist: SDL2 (a real window, the default) and a scripted
// one for tests.
//
// A backend speaks the platform's own terms, so that the host sees what it would on a Mac:
// AppKit's event type codes, positions in points from the bottom-left corner of the content
// area, the texts of charactersIgnoringModifiers, and deltaY positive when the wheel turns
// away from the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ov::standin {

// AppKit's NSEventType values.
enum EventType : unsigned long {
    kLeftMouseDown = 1,
    kLeftMouseUp = 2,
    kRightMouseDown = 3,
    kRightMouseUp = 4,
    kMouseMoved = 5,
    kLeftMouseDragged = 6,
    kRightMouseDragged = 7,
    kKeyDown = 10,
    kKeyUp = 11,
    kFlagsChanged = 12,
    kAppKitDefined = 13,
    kScrollWheel = 22,
    kOtherMouseDown = 25,
    kOtherMouseUp = 26,
};

// Texts of charactersIgnoringModifiers for keys without a character of their own: AppKit's
// function-key code points (U+F700 and up) in UTF-8.
inline constexpr std::string_view kUpArrowText = "\xEF\x9C\x80";
inline constexpr std::string_view kDownArrowText = "\xEF\x9C\x81";
inline constexpr std::string_view kLeftArrowText = "\xEF\x9C\x82";
inline constexpr std::string_view kRightArrowText = "\xEF\x9C\x83";

struct PlatformEvent {
    unsigned long type = 0;
    double x = 0;  // locationInWindow, points from the content's bottom-left corner
    double y = 0;
    std::string characters;    // charactersIgnoringModifiers, for key events
    double deltaY = 0;         // scroll events
    bool closeButton = false;  // a click on the window's close button (type kAppKitDefined)
};

enum class FrameworkName { AppKit, CoreGraphics };

class Backend {
  public:
    virtual ~Backend() = default;

    // Called when the host opens a framework; an error fails the open (no display, say).
    virtual Error open(FrameworkName framework) = 0;

    // The one window: created by NSWindow's init (false refuses it), then shown, hidden and
    // destroyed as the host and the user decide. Sizes are content sizes in points.
    virtual bool createWindow(int width, int height, unsigned long styleMask) = 0;
    virtual void destroyWindow() = 0;
    virtual void setTitle(std::string_view title) = 0;
    virtual void center() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void activate() {}

    // The next input event, or nothing; never waits.
    virtual std::optional<PlatformEvent> poll() = 0;
    // Every event the host passes back with sendEvent:.
    virtual void dispatched(const PlatformEvent&) {}

    // New layer contents: rows of premultiplied B, G, R, A bytes from the top row down.
    virtual void present(const uint8_t* bgra, int width, int height, size_t stride) = 0;
};

// Makes backend the one used from the next time AppKit is opened; null goes back to the
// default, SDL2. Tests install a scripted backend this way.
void installBackend(std::shared_ptr<Backend> backend);
// The backend in use, creating the default one on first need.
Backend& backend();

}  // namespace ov::standin
