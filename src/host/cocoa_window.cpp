#include "host/cocoa_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "host/app_delegate.h"
#include "host/app_menu.h"
#include "host/frame_present.h"
#include "host/window_app.h"
#include "host/work_activity.h"

namespace ov {
namespace {

using objc::id;
using objc::nil;
using objc::SEL;

constexpr const char* kAppKitPath = "/System/Library/Frameworks/AppKit.framework/AppKit";
constexpr const char* kCoreGraphicsPath =
    "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
constexpr const char* kFoundationPath =
    "/System/Library/Frameworks/Foundation.framework/Foundation";
constexpr const char* kTitle = "Orrin Vale";
constexpr objc::Rect kContentRect{240, 180, kFrameWidth, kFrameHeight};
// Titled | closable | miniaturizable; not resizable, because frames have one size.
constexpr objc::Word kStyleMask = 1 | 2 | 4;
constexpr objc::Word kBackingBuffered = 2;
constexpr objc::Word kActivationPolicyRegular = 0;
constexpr objc::Word kEventMaskAny = std::numeric_limits<objc::Word>::max();
constexpr objc::Word kCommandKeyMask = objc::Word(1) << 20;
// NSDefaultRunLoopMode's value, should Foundation not export the constant.
constexpr const char* kDefaultRunLoopModeText = "kCFRunLoopDefaultMode";
// How long a turn waits for input: until the next frame while something moves or work is under
// way, else longer. A background task changes the view without an event to wake the loop, so
// even an idle wait is bounded; it only costs a few wake-ups a second.
constexpr double kFrameWait = 1.0 / 60;
constexpr double kIdleWait = 0.25;
// Turns to wait for the Dock to come forward before the application activates itself anyway.
constexpr int kDockActivationTurns = 30;
// NSApplicationActivateIgnoringOtherApps.
constexpr objc::Word kActivateIgnoringOtherApps = objc::Word(1) << 1;
constexpr objc::Word kApplicationActivatedSubtype = 1;
constexpr int kScrollStep = 28;
// More steps than any notes are long; keeps a wild delta from looping for long.
constexpr int64_t kMaxScrollSteps = 1000;

enum EventType : objc::Word {
    kLeftMouseDown = 1,
    kLeftMouseUp = 2,
    kMouseMoved = 5,
    kLeftMouseDragged = 6,
    kKeyDown = 10,
    kKeyUp = 11,
    kFlagsChanged = 12,
    kAppKitDefined = 13,
    kScrollWheel = 22,
};

struct Selectors {
    SEL alloc = objc::selector("alloc");
    SEL init = objc::selector("init");
    SEL drain = objc::selector("drain");
    SEL release = objc::selector("release");
    SEL respondsToSelector = objc::selector("respondsToSelector:");
    SEL setActivationPolicy = objc::selector("setActivationPolicy:");
    SEL finishLaunching = objc::selector("finishLaunching");
    SEL activate = objc::selector("activate");
    SEL activateIgnoringOtherApps = objc::selector("activateIgnoringOtherApps:");
    SEL isHidden = objc::selector("isHidden");
    SEL isActive = objc::selector("isActive");
    SEL isKeyWindow = objc::selector("isKeyWindow");
    SEL subtype = objc::selector("subtype");
    SEL dateWithTimeIntervalSinceNow = objc::selector("dateWithTimeIntervalSinceNow:");
    SEL flush = objc::selector("flush");
    SEL nextEvent = objc::selector("nextEventMatchingMask:untilDate:inMode:dequeue:");
    SEL sendEvent = objc::selector("sendEvent:");
    SEL initWindow = objc::selector("initWithContentRect:styleMask:backing:defer:");
    SEL setReleasedWhenClosed = objc::selector("setReleasedWhenClosed:");
    SEL setTitle = objc::selector("setTitle:");
    SEL center = objc::selector("center");
    SEL setAcceptsMouseMovedEvents = objc::selector("setAcceptsMouseMovedEvents:");
    SEL contentView = objc::selector("contentView");
    SEL setLayer = objc::selector("setLayer:");
    SEL setWantsLayer = objc::selector("setWantsLayer:");
    SEL layer = objc::selector("layer");
    SEL setActions = objc::selector("setActions:");
    SEL dictionaryWithObjectForKey = objc::selector("dictionaryWithObject:forKey:");
    SEL null = objc::selector("null");
    SEL makeKeyAndOrderFront = objc::selector("makeKeyAndOrderFront:");
    SEL isVisible = objc::selector("isVisible");
    SEL isMiniaturized = objc::selector("isMiniaturized");
    SEL close = objc::selector("close");
    SEL type = objc::selector("type");
    SEL window = objc::selector("window");
    SEL locationInWindow = objc::selector("locationInWindow");
    SEL modifierFlags = objc::selector("modifierFlags");
    SEL charactersIgnoringModifiers = objc::selector("charactersIgnoringModifiers");
    SEL scrollingDeltaY = objc::selector("scrollingDeltaY");
    SEL hasPreciseScrollingDeltas = objc::selector("hasPreciseScrollingDeltas");
};

// Nothing here returns objects to the caller, so one pool per loop turn frees each turn's
// events and strings; without it they would pile up for as long as the window is open.
class AutoreleasePool {
  public:
    explicit AutoreleasePool(const Selectors& s) : s_(s) {
        pool_ = objc::sendID(objc::sendID(objc::getClass("NSAutoreleasePool"), s.alloc), s.init);
    }
    ~AutoreleasePool() { objc::send(pool_, s_.drain); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

  private:
    const Selectors& s_;
    id pool_;
};

int clampToInt(int64_t v) {
    return int(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

// Truncation toward zero that stays defined for any double (NaN counts as 0).
int truncatedToInt(double v) {
    if (!(v == v)) return 0;
    constexpr double kLimit = 1e15;
    return clampToInt(int64_t(std::trunc(std::clamp(v, -kLimit, kLimit))));
}

// Whether a point in window coordinates lies in the content, as NSMouseInRect has it for a
// view that is not flipped: the left and top edges count, the right and bottom edges do not.
// Everything above the content is the title bar.
bool inContent(objc::Point p) {
    return p.x >= 0 && p.x < kFrameWidth && p.y > 0 && p.y <= kFrameHeight;
}

// Turns the window's events into the session's input. Only the host's own window counts, and
// of its mouse events only those in the content: the title bar's clicks and drags are AppKit's.
// A press that began in the content is followed to its release wherever the pointer goes, as
// AppKit lets the view that took a press track it. Keys count only while the window is the key
// window: with the About panel in front they are the panel's.
//
// A click that activates the application only brings the window forward (a view's
// acceptsFirstMouse: is NO unless it says otherwise), so a click meant for another application
// cannot press Play or Quit. Such a click comes right after the activation it caused, or
// while the window is not yet the key window.
class InputRouter {
  public:
    InputRouter(WindowApp& app, id window, const Selectors& s)
        : app_(app), window_(window), s_(s) {}

    // Acts on the event; returns whether AppKit must see it too. Key events stay here (with no
    // view to take them, AppKit would answer each one with a beep), except Command keys: AppKit's
    // menus match those to their items on any keyboard layout.
    bool handle(id event) {
        const objc::Word type = objc::sendWord(event, s_.type);
        const bool afterActivation = justActivated_;
        justActivated_ = type == kAppKitDefined &&
                         objc::sendWord(event, s_.subtype) == kApplicationActivatedSubtype;
        switch (type) {
            case kLeftMouseDown:
                // Only a click in the content is followed to its release: AppKit keeps the
                // title bar's to itself.
                firstClick_ = objc::sendID(event, s_.window) == window_ &&
                              inContent(objc::sendPoint(event, s_.locationInWindow)) &&
                              (afterActivation || !objc::sendBool(window_, s_.isKeyWindow));
                if (!firstClick_) mouse(event, Pointer::Down);
                return true;
            case kLeftMouseUp:
                if (firstClick_) {
                    firstClick_ = false;
                    return true;
                }
                mouse(event, Pointer::Up);
                return true;
            case kMouseMoved:
            case kLeftMouseDragged:
                if (type == kLeftMouseDragged && firstClick_) return true;
                mouse(event, Pointer::Move);
                return true;
            case kKeyDown:
                if ((objc::sendWord(event, s_.modifierFlags) & kCommandKeyMask) != 0) return true;
                if (objc::sendID(event, s_.window) != window_) return true;
                key(event);
                return false;
            case kKeyUp:
                return objc::sendID(event, s_.window) != window_;
            case kFlagsChanged:
                return false;
            case kScrollWheel:
                if (objc::sendID(event, s_.window) == window_) scroll(event);
                return true;
            default:
                return true;
        }
    }

  private:
    enum class Pointer { Down, Up, Move };

    void mouse(id event, Pointer what) {
        const bool ours = objc::sendID(event, s_.window) == window_;
        const objc::Point loc = objc::sendPoint(event, s_.locationInWindow);
        const bool inside = ours && inContent(loc);
        if (!inside && !pressed_) {
            // Leaving the content, the pointer goes where nothing lies, so nothing stays lit.
            if (what == Pointer::Move && pointerInside_) app_.MouseMove(kFrameWidth, kFrameHeight);
            pointerInside_ = false;
            return;
        }
        pointerInside_ = inside;
        const MousePosition p = cocoaMouse(event, kFrameHeight);
        switch (what) {
            case Pointer::Down:
                pressed_ = true;
                app_.MouseDown(p.x, p.y);
                break;
            case Pointer::Up:
                if (!pressed_) return;  // the press was not ours
                pressed_ = false;
                app_.MouseUp(p.x, p.y);
                break;
            case Pointer::Move:
                app_.MouseMove(p.x, p.y);
                break;
        }
    }

    void key(id event) {
        const std::string text =
            objc::nsstringText(objc::sendID(event, s_.charactersIgnoringModifiers));
        std::string_view name = keyName(text);
        if (!name.empty()) app_.Key(name);
    }

    void scroll(id event) {
        const double dy = objc::sendFloat(event, s_.scrollingDeltaY);
        if (!std::isfinite(dy)) return;
        if (!objc::sendBool(event, s_.hasPreciseScrollingDeltas)) {
            // A wheel's click: one step, however far or little it turned. A slow notch reports
            // about 0.1, which must scroll as surely as a fast one.
            preciseRest_ = 0;
            if (dy > 0) {
                app_.Wheel(-kScrollStep);
            } else if (dy < 0) {
                app_.Wheel(kScrollStep);
            }
            return;
        }
        // A trackpad's points, many small deltas a gesture and more while it coasts: whole steps
        // as they add up. What is left over is dropped when the direction turns.
        if ((dy > 0 && preciseRest_ < 0) || (dy < 0 && preciseRest_ > 0)) preciseRest_ = 0;
        preciseRest_ += dy;
        const int64_t steps = std::clamp<int64_t>(int64_t(preciseRest_ / kScrollStep),
                                                  -kMaxScrollSteps, kMaxScrollSteps);
        preciseRest_ -= double(steps) * kScrollStep;
        if (std::abs(preciseRest_) >= kScrollStep) preciseRest_ = 0;
        for (int64_t i = 0; i < std::abs(steps); ++i)
            app_.Wheel(steps > 0 ? -kScrollStep : kScrollStep);
    }

    WindowApp& app_;
    id window_;
    const Selectors& s_;
    bool pressed_ = false;        // a left press that began in the content is held
    bool firstClick_ = false;     // the press that activated the application is held
    bool justActivated_ = false;  // the last event was the application's activation
    bool pointerInside_ = false;  // the last pointer event lay in the content
    double preciseRest_ = 0;      // trackpad points not yet a whole step
};

// The content view hosts a layer of our own: AppKit owns the layer of a layer-backed view and
// may replace its contents, while a hosted layer shows exactly what it is given. Its implicit
// animation of contents is turned off, or each frame would cross-fade into the next.
id hostLayer(id view, const Selectors& s) {
    id layer = objc::sendID(objc::getClass("CALayer"), s.layer);
    id noAnimation = objc::sendID(objc::getClass("NSNull"), s.null);
    id actions = objc::sendID(objc::getClass("NSDictionary"), s.dictionaryWithObjectForKey,
                              noAnimation, objc::nsString("contents"));
    objc::send(layer, s.setActions, actions);
    // The layer first, then wantsLayer: that order makes the view layer-hosting.
    objc::send(view, s.setLayer, layer);
    objc::send(view, s.setWantsLayer, true);
    return objc::sendID(view, s.layer);
}

// The run-loop mode events are read in. The main run loop never runs here, so it has no current
// mode to take; the default mode's name comes from Foundation's constant.
id defaultRunLoopMode() {
    Result<objc::Framework> foundation = objc::openFramework(kFoundationPath);
    if (foundation) {
        if (auto* mode = static_cast<id*>(objc::findSymbol(*foundation, "NSDefaultRunLoopMode")))
            if (*mode != nil) return *mode;
    }
    return objc::nsString(kDefaultRunLoopModeText);
}

// Closed, as opposed to out of sight: a miniaturised window and every window of a hidden
// application are not visible either.
bool windowClosed(id nsApp, id window, const Selectors& s) {
    return !objc::sendBool(window, s.isVisible) && !objc::sendBool(window, s.isMiniaturized) &&
           !objc::sendBool(nsApp, s.isHidden);
}

// Brings the application to the front. A bare executable's menu bar does not respond until the
// application has been deactivated and activated again, so outside a bundle the Dock is
// activated first and the application only once the Dock is in front (or after a bounded
// number of turns, should that never be seen). In a bundle it activates at once.
class Activation {
  public:
    Activation(id nsApp, const Selectors& s) : nsApp_(nsApp), s_(s) {
        id bundleID =
            objc::sendID(objc::sendID(objc::getClass("NSBundle"), objc::selector("mainBundle")),
                         objc::selector("bundleIdentifier"));
        if (bundleID == nil) {
            id apps = objc::sendID(objc::getClass("NSRunningApplication"),
                                   objc::selector("runningApplicationsWithBundleIdentifier:"),
                                   objc::nsString("com.apple.dock"));
            dock_ = objc::sendID(apps, objc::selector("firstObject"));
        }
        if (dock_ != nil) {
            objc::send(dock_, objc::selector("retain"));
            (void)objc::sendBool(dock_, objc::selector("activateWithOptions:"),
                                 kActivateIgnoringOtherApps);
        }
        turn();
    }
    ~Activation() { objc::send(dock_, objc::selector("release")); }
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

    // Whether the application still waits to activate itself.
    bool pending() const { return pending_; }

    // Once a turn while pending.
    void turn() {
        if (!pending_) return;
        if (dock_ != nil && !objc::sendBool(dock_, objc::selector("isActive")) &&
            turns_++ < kDockActivationTurns)
            return;
        pending_ = false;
        // Started from Terminal or Finder the window would stay behind the others. macOS 14
        // brought activate, which the system may refuse (a process started from Terminal is
        // the usual case); the older call, deprecated there, still brings the window forward.
        if (objc::sendBool(nsApp_, s_.respondsToSelector, s_.activate))
            objc::send(nsApp_, s_.activate);
        objc::send(nsApp_, s_.activateIgnoringOtherApps, true);
    }

  private:
    id nsApp_;
    const Selectors& s_;
    id dock_ = nil;
    bool pending_ = true;
    int turns_ = 0;
};

}  // namespace

MousePosition cocoaMouse(id event, int height) {
    const objc::Point loc = objc::sendPoint(event, objc::selector("locationInWindow"));
    // Flipped before truncating, so that a point within a row names that row: y = height is
    // the top row, 0.5 the bottom one.
    return MousePosition{truncatedToInt(loc.x), truncatedToInt(std::floor(height - loc.y))};
}

std::string_view keyName(std::string_view characters) {
    if (characters.size() != 1) return {};
    switch (characters[0]) {
        case 27:
            return "escape";
        case '\r':
        case '\n':
        case 3:  // the keypad's Enter (NSEnterCharacter)
            return "return";
        case ' ':
            return "space";
        default:
            return {};
    }
}

Error runWindow(WindowApp& app) {
    Result<objc::Framework> appKit = objc::openFramework(kAppKitPath);
    if (!appKit) return Error::wrap("appkit: ", appKit.error());
    Result<objc::Framework> coreGraphics = objc::openFramework(kCoreGraphicsPath);
    if (!coreGraphics) return Error::wrap("coregraphics: ", coreGraphics.error());
    Result<CoreGraphicsAPI> cg = bindCoreGraphics(*coreGraphics);
    if (!cg) return Error::wrap("coregraphics: ", cg.error());

    const Selectors s;
    // Holds what set-up creates (the title, the layer's actions, the event mode) until the
    // window is gone.
    AutoreleasePool outerPool(s);

    // Made as the launcher's own subclass, whose terminate: ends the session.
    id nsApp = sharedApplication();
    // A bare executable gets no Dock icon or menu bar, and cannot come to the front, without it.
    (void)objc::sendBool(nsApp, s.setActivationPolicy, kActivationPolicyRegular);
    installMenus(nsApp);
    const ApplicationSession session(nsApp, app);
    // run would send it; this loop pulls events itself, so it must.
    objc::send(nsApp, s.finishLaunching);

    id window = objc::sendID(objc::getClass("NSWindow"), s.alloc);
    window =
        objc::sendRect(window, s.initWindow, {kStyleMask, kBackingBuffered, false}, kContentRect);
    if (window == nil) return Error("NSWindow init failed");
    // Closing would otherwise free the window, and the close button can do that behind the
    // loop's back; the loop keeps using it until its own close and release below.
    objc::send(window, s.setReleasedWhenClosed, false);

    objc::send(window, s.setTitle, objc::nsString(kTitle));
    objc::send(window, s.center);
    // Hovering over a button needs the moves between clicks.
    objc::send(window, s.setAcceptsMouseMovedEvents, true);
    id layer = hostLayer(objc::sendID(window, s.contentView), s);
    objc::send(window, s.makeKeyAndOrderFront, nil);
    Activation activation(nsApp, s);

    id mode = defaultRunLoopMode();
    id dateClass = objc::getClass("NSDate");

    // Declared after the outer pool, so the colour space is released (with the presenter)
    // after the window's close and before the pool drains.
    FramePresenter presenter(*cg, layer);
    presenter.followBackingScale(window, app);
    presenter.presentFrame(app);
    InputRouter input(app, window, s);
    // An activity still held when the loop ends, whichever way, ends with it.
    WorkActivity activity;
    activity.hold(app.Working());

    while (!app.Closed()) {
        AutoreleasePool turnPool(s);
        // Waiting in AppKit, rather than sleeping beside it, wakes the loop as soon as input
        // comes, and lets the run loop do its work meanwhile.
        const bool busy = app.Animating() || app.Working() || activation.pending();
        id until = objc::sendRealID(dateClass, s.dateWithTimeIntervalSinceNow,
                                    busy ? kFrameWait : kIdleWait);
        id event = objc::sendID(nsApp, s.nextEvent, kEventMaskAny, until, mode, true);
        if (event != nil && input.handle(event)) objc::send(nsApp, s.sendEvent, event);
        if (windowClosed(nsApp, window, s)) {
            app.RequestClose();
            break;
        }
        activation.turn();
        // Read each turn rather than observed: a window dragged to another screen, a changed
        // display setting and an unplugged screen all show up here, with no observer object to
        // register, for one message a turn.
        presenter.followBackingScale(window, app);
        app.Tick();
        activity.hold(app.Working());
        if (app.Dirty() || app.Animating() || event != nil) presenter.presentFrame(app);
    }

    objc::send(window, s.close);
    objc::send(window, s.release);
    return {};
}

}  // namespace ov
