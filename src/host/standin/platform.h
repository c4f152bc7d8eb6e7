// The stand-in platform's window system seam. The AppKit and CoreGraphics stand-ins turn the
// host's messages into calls on a Backend, which owns the one real (or scripted) window and
// produces its input. Two backends exist: SDL2 (a real window, the default) and a scripted
// one for tests.
//
// A backend speaks the platform's own terms, so that the host sees what it would on a Mac:
// AppKit's event type codes, positions in window coordinates (points from the bottom-left
// corner of the window, whose title bar lies above the content), the texts of
// charactersIgnoringModifiers, modifier flags, and scroll deltas positive when the content is to
// move down (the wheel turned away from the user, or two fingers moved down a trackpad).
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

// NSEventModifierFlags bits.
inline constexpr unsigned long kShiftKeyMask = 1ul << 17;
inline constexpr unsigned long kControlKeyMask = 1ul << 18;
inline constexpr unsigned long kOptionKeyMask = 1ul << 19;
inline constexpr unsigned long kCommandKeyMask = 1ul << 20;

// The title bar of a titled window: this many points above the content, in window coordinates.
inline constexpr double kTitleBarHeight = 28;

// What AppKit itself does with an event once the application hands it to sendEvent:. A click
// on a title-bar button or a drag of the title bar is tracked inside sendEvent: until the mouse
// goes up, so the application never sees that mouse-up; the Dock's restore and the hiding and
// unhiding of the application arrive as AppKit-defined events.
enum class SystemAction {
    None,
    CloseWindow,        // the close button
    MiniaturizeWindow,  // the minimise button
    DeminiaturizeWindow,
    HideApp,
    UnhideApp,
    DragWindow,  // a drag of the title bar, which moves the window
    // The quit Apple event (the Dock's Quit, logout, restart, shutdown), which AppKit answers
    // with terminate:; quitReason tells which.
    QuitApp,
    // Another application came to the front (the user clicked it, or the system chose it), and
    // this one was brought back (Command-Tab, its Dock icon): AppKit-defined events.
    DeactivateApp,
    ActivateApp,
    // The close button of the About panel.
    CloseAboutPanel,
    // An item chosen with the mouse in the menu bar: menuIndex counts the main menu's items
    // (0 is the application menu), menuItem is the title in that item's submenu.
    ChooseMenuItem,
};

// Why the system asks the application to quit: what AppKit puts in the quit Apple event's
// kAEQuitReason. A quit from the application's own menu (Command-Q) has no Apple event at all.
enum class QuitReason { Dock, Logout, Restart, Shutdown };
std::string_view quitReasonName(QuitReason reason);

// NSEvent subtypes of AppKit-defined events.
inline constexpr short kApplicationActivatedSubtype = 1;
inline constexpr short kApplicationDeactivatedSubtype = 2;

// NSApplicationActivationPolicy values.
enum ActivationPolicy : unsigned long {
    kActivationPolicyRegular = 0,
    kActivationPolicyAccessory = 1,
    kActivationPolicyProhibited = 2,
};

// NSActivityUserInitiated: the options of an activity the user asked for, which keeps App Nap
// (and idle system sleep) away while it is held.
inline constexpr uint64_t kActivityUserInitiated = 0x00FFFFFFull;

struct PlatformEvent {
    unsigned long type = 0;
    // locationInWindow: points from the window's bottom-left corner. The content covers
    // 0 < y <= its height (NSMouseInRect of a view that is not flipped), the title bar lies above.
    double x = 0;
    double y = 0;
    // Mouse events: [event window] is the window, else the About panel when inAboutPanel, else
    // nil. Key events go to whichever window is key when they are taken from the queue.
    bool inWindow = true;
    bool inAboutPanel = false;
    unsigned long modifierFlags = 0;
    std::string characters;  // charactersIgnoringModifiers, for key events
    // What the keyboard layout gives for the key with Command held, which menus match their key
    // equivalents against; empty means the same as characters. Layouts of other scripts give
    // the Latin letter here while characters is their own ("q" and "й" on a Russian layout).
    std::string commandCharacters;
    double scrollingDeltaY = 0;  // scroll events: points when precise, else lines
    bool preciseDeltas = false;  // hasPreciseScrollingDeltas: a trackpad or a Magic Mouse
    SystemAction action = SystemAction::None;
    // DragWindow: the backing scale factor of the screen the drag leaves the window on; 0 keeps
    // it on its screen.
    double screenScale = 0;
    size_t menuIndex = 0;  // ChooseMenuItem
    std::string menuItem;
    QuitReason quitReason = QuitReason::Dock;  // QuitApp
    // Set by AppKit, not by a backend: the activation event that a click on the window of an
    // inactive application brings, and that click itself, which only brings the window forward.
    short subtype = 0;
    bool activatingClick = false;
};

enum class FrameworkName { AppKit, CoreGraphics };

// How a frame reached the screen, as the layer that showed it saw it.
struct PresentInfo {
    // The view hosts a layer of the application's own (setLayer: before setWantsLayer:), rather
    // than a backing layer AppKit owns, whose contents are AppKit's to set.
    bool layerHosting = false;
    // Setting contents ran the layer's implicit animation: a cross-fade from the previous frame.
    bool animated = false;
    std::string_view colorSpace;  // "sRGB" or "device RGB"
    // The layer's contentsScale: image pixels per point of the layer. A layer the application
    // hosts has 1 until it is set; AppKit keeps a backing layer's at the window's scale. The
    // layer fills its bounds (the content, in points) with the image whatever its size, so a
    // frame with fewer pixels than the screen shows is stretched, and blurred.
    double contentsScale = 1;
    // The backing scale factor of the screen the window is on: device pixels per point.
    double backingScale = 1;
    // The change was committed by the implicit transaction, when the run loop next ran (the
    // application next asked for an event), rather than by [CATransaction flush] or an explicit
    // transaction's commit in the turn that made it.
    bool committedByRunLoop = false;
};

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
    // Calls the application makes of the system: finishLaunching, an activation that takes
    // effect, and the beep of a key press no responder took.
    virtual void finishLaunching() {}
    virtual void activate() {}
    virtual void beep() {}
    // Other requests that show nowhere in the window: "about panel", "hide others".
    virtual void request(std::string_view) {}
    virtual void setActivationPolicy(unsigned long) {}
    // A warning AppKit prints to the standard error (the system log on a Mac).
    virtual void warn(std::string_view) {}
    // A quit Apple event (the Dock, logout, restart, shutdown) that the application cancelled:
    // at logout the whole logout stops, which no application may do to a player.
    virtual void quitCancelled(QuitReason) {}
    // Whether the program runs from an application bundle. A bare executable's menu bar does
    // not respond until the application has been deactivated and activated again.
    virtual bool bundled() const { return false; }
    // Activities of NSProcessInfo, begun and ended.
    virtual void beginActivity(uint64_t, std::string_view) {}
    virtual void endActivity() {}
    // terminate: without a delegate to stop it ends the process through exit(), skipping
    // whatever the program would have done after its loop.
    virtual void exitProcess();
    // Whether NSApplication has activate, which macOS 14 brought; activateIgnoringOtherApps:
    // is deprecated from then on, yet still works.
    virtual bool hasActivate() const { return true; }
    // activate "doesn't guarantee app activation": the system may refuse it (a process started
    // from Terminal, while Terminal is in front, is the usual case).
    virtual bool refusesActivate() const { return false; }
    // A framework symbol this system lacks (CoreGraphics and Foundation functions and constants).
    virtual bool lacksSymbol(std::string_view) const { return false; }
    // The backing scale factor of the screen a new window opens on: 2 for a Retina screen.
    virtual double screenScale() const { return 1; }

    // The next input event, or nothing. waitSeconds is how long the application is willing to
    // wait for one (0: not at all); a backend may return sooner, and a scripted one never waits.
    virtual std::optional<PlatformEvent> poll(double waitSeconds) = 0;
    // Every event the host passes back with sendEvent:.
    virtual void dispatched(const PlatformEvent&) {}

    // New layer contents reach the screen (a Core Animation transaction was committed): rows of
    // premultiplied B, G, R, A bytes from the top row down.
    virtual void present(const uint8_t* bgra, int width, int height, size_t stride,
                         const PresentInfo& info) = 0;
};

// Makes backend the one used from the next time AppKit is opened; null goes back to the
// default, SDL2. Tests install a scripted backend this way.
void installBackend(std::shared_ptr<Backend> backend);
// The backend in use, creating the default one on first need.
Backend& backend();

}  // namespace ov::standin
