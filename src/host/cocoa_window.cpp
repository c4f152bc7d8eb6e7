#include "host/cocoa_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "host/frame_present.h"
#include "host/window_app.h"

namespace ov {
namespace {

using objc::id;
using objc::nil;
using objc::SEL;

constexpr const char* kAppKitPath = "/System/Library/Frameworks/AppKit.framework/AppKit";
constexpr const char* kCoreGraphicsPath =
    "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
constexpr const char* kTitle = "Orrin Vale";
constexpr objc::Rect kContentRect{240, 180, kFrameWidth, kFrameHeight};
// Titled | closable | miniaturizable; not resizable, because frames have one size.
constexpr objc::Word kStyleMask = 1 | 2 | 4;
constexpr objc::Word kBackingBuffered = 2;
constexpr objc::Word kActivationPolicyRegular = 0;
constexpr objc::Word kEventMaskAny = std::numeric_limits<objc::Word>::max();
constexpr auto kIdlePause = std::chrono::milliseconds(16);
constexpr double kScrollThreshold = 0.2;
constexpr int kScrollStep = 28;

enum EventType : objc::Word {
    kLeftMouseDown = 1,
    kLeftMouseUp = 2,
    kMouseMoved = 5,
    kLeftMouseDragged = 6,
    kKeyDown = 10,
    kScrollWheel = 22,
};

struct Selectors {
    SEL alloc = objc::selector("alloc");
    SEL init = objc::selector("init");
    SEL drain = objc::selector("drain");
    SEL release = objc::selector("release");
    SEL sharedApplication = objc::selector("sharedApplication");
    SEL setActivationPolicy = objc::selector("setActivationPolicy:");
    SEL activateIgnoringOtherApps = objc::selector("activateIgnoringOtherApps:");
    SEL nextEvent = objc::selector("nextEventMatchingMask:untilDate:inMode:dequeue:");
    SEL sendEvent = objc::selector("sendEvent:");
    SEL initWindow = objc::selector("initWithContentRect:styleMask:backing:defer:");
    SEL setReleasedWhenClosed = objc::selector("setReleasedWhenClosed:");
    SEL setTitle = objc::selector("setTitle:");
    SEL center = objc::selector("center");
    SEL contentView = objc::selector("contentView");
    SEL setWantsLayer = objc::selector("setWantsLayer:");
    SEL layer = objc::selector("layer");
    SEL makeKeyAndOrderFront = objc::selector("makeKeyAndOrderFront:");
    SEL isVisible = objc::selector("isVisible");
    SEL close = objc::selector("close");
    SEL type = objc::selector("type");
    SEL locationInWindow = objc::selector("locationInWindow");
    SEL charactersIgnoringModifiers = objc::selector("charactersIgnoringModifiers");
    SEL deltaY = objc::selector("deltaY");
    SEL mainRunLoop = objc::selector("mainRunLoop");
    SEL currentMode = objc::selector("currentMode");
    SEL distantPast = objc::selector("distantPast");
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

// Truncation toward zero that stays defined for any double (NaN counts as 0).
int64_t truncated(double v) {
    if (!(v == v)) return 0;
    constexpr double kLimit = 1e15;
    return static_cast<int64_t>(std::trunc(std::clamp(v, -kLimit, kLimit)));
}

int clampToInt(int64_t v) {
    return int(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

void handleEvent(WindowApp& app, id event, const Selectors& s) {
    const objc::Word type = objc::sendWord(event, s.type);
    switch (type) {
        case kLeftMouseDown: {
            MousePosition p = cocoaMouse(event, kFrameHeight);
            app.MouseDown(p.x, p.y);
            break;
        }
        case kLeftMouseUp: {
            MousePosition p = cocoaMouse(event, kFrameHeight);
            app.MouseUp(p.x, p.y);
            break;
        }
        case kMouseMoved:
        case kLeftMouseDragged: {
            MousePosition p = cocoaMouse(event, kFrameHeight);
            app.MouseMove(p.x, p.y);
            break;
        }
        case kKeyDown: {
            std::string text =
                objc::nsstringText(objc::sendID(event, s.charactersIgnoringModifiers));
            std::string_view name = keyName(text);
            if (!name.empty()) app.Key(name);
            break;
        }
        case kScrollWheel: {
            // One step per event, however far the wheel turned.
            const double dy = objc::sendFloat(event, s.deltaY);
            if (dy > kScrollThreshold) {
                app.Wheel(-kScrollStep);
            } else if (dy < -kScrollThreshold) {
                app.Wheel(kScrollStep);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

MousePosition cocoaMouse(id event, int height) {
    const objc::Point loc = objc::sendPoint(event, objc::selector("locationInWindow"));
    return MousePosition{clampToInt(truncated(loc.x)),
                         clampToInt(int64_t(height) - truncated(loc.y))};
}

std::string_view keyName(std::string_view characters) {
    if (characters.size() != 1) return {};
    switch (characters[0]) {
        case 27:
            return "escape";
        case '\r':
        case '\n':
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
    // Holds what set-up creates (the title and the event mode) until the window is gone.
    AutoreleasePool outerPool(s);

    id nsApp = objc::sendID(objc::getClass("NSApplication"), s.sharedApplication);
    (void)objc::sendBool(nsApp, s.setActivationPolicy, kActivationPolicyRegular);

    id window = objc::sendID(objc::getClass("NSWindow"), s.alloc);
    window =
        objc::sendRect(window, s.initWindow, {kStyleMask, kBackingBuffered, false}, kContentRect);
    if (window == nil) return Error("NSWindow init failed");
    // Closing would otherwise free the window, and the close button can do that behind the
    // loop's back; the loop keeps using it until its own close and release below.
    objc::send(window, s.setReleasedWhenClosed, false);

    objc::send(window, s.setTitle, objc::nsString(kTitle));
    objc::send(window, s.center);
    id view = objc::sendID(window, s.contentView);
    objc::send(view, s.setWantsLayer, true);
    id layer = objc::sendID(view, s.layer);
    objc::send(window, s.makeKeyAndOrderFront, nil);
    objc::send(nsApp, s.activateIgnoringOtherApps, true);

    id mode = objc::nsString("kCFRunLoopDefaultMode");
    if (mode == nil)
        mode =
            objc::sendID(objc::sendID(objc::getClass("NSRunLoop"), s.mainRunLoop), s.currentMode);
    id distantPast = objc::sendID(objc::getClass("NSDate"), s.distantPast);

    // Declared after the outer pool, so the colour space is released (with the presenter)
    // after the window's close and before the pool drains.
    FramePresenter presenter(*cg, layer);
    presenter.presentFrame(app);

    while (!app.Closed()) {
        bool idle = false;
        {
            AutoreleasePool turnPool(s);
            id event = objc::sendID(nsApp, s.nextEvent, kEventMaskAny, distantPast, mode, true);
            if (event != nil) {
                handleEvent(app, event, s);
                objc::send(nsApp, s.sendEvent, event);
            }
            if (!objc::sendBool(window, s.isVisible)) {
                app.RequestClose();
                break;
            }
            app.Tick();
            if (app.Dirty() || app.Animating() || event != nil) presenter.presentFrame(app);
            idle = event == nil;
        }
        if (idle) std::this_thread::sleep_for(kIdlePause);
    }

    objc::send(window, s.close);
    objc::send(window, s.release);
    return {};
}

}  // namespace ov
