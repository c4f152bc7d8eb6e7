#include "host/standin/appkit.h"

#include <cstdlib>
#include <deque>
#include <limits>
#include <string>

#include "host/standin/coregraphics.h"
#include "host/standin/foundation.h"
#include "host/standin/menu.h"
#include "host/standin/platform.h"

namespace ov::standin {
namespace {

// NSWindowStyleMask bits.
constexpr unsigned long kStyleClosable = 1u << 1;
constexpr unsigned long kStyleMiniaturizable = 1u << 2;

// applicationShouldTerminate:'s answers.
constexpr objc::Word kTerminateCancel = 0;
constexpr objc::Word kTerminateNow = 1;

class WindowObject;
// The application's one window, if it exists; events in it answer it to [event window].
WindowObject* theWindow();
Object* asObject(WindowObject* w);
// The backing scale factor of the window's screen (1 without a window).
double windowScale();

class EventObject : public Object {
  public:
    explicit EventObject(PlatformEvent e) : event_(std::move(e)) {
        if (isKey()) characters_ = new StringObject(event_.characters);
    }
    ~EventObject() override {
        if (characters_) characters_->release();
    }
    std::string_view className() const override { return "NSEvent"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<EventObject> kMethods[] = {
            {"type", 0, false,
             [](EventObject& self, const Message&, Reply& r) { replyWord(r, self.event_.type); }},
            {"window", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 replyObject(r, self.event_.inWindow ? asObject(theWindow()) : nullptr);
             }},
            {"locationInWindow", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 replyPoint(r, objc::Point{self.event_.x, self.event_.y});
             }},
            {"modifierFlags", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 replyWord(r, self.event_.modifierFlags);
             }},
            {"charactersIgnoringModifiers", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 // The platform raises for events without characters.
                 if (!self.isKey())
                     misuse("-[NSEvent charactersIgnoringModifiers] sent to a non-key event");
                 replyObject(r, self.characters_);
             }},
            {"scrollingDeltaY", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 replyReal(r, self.isScroll() ? self.event_.scrollingDeltaY : 0.0);
             }},
            {"hasPreciseScrollingDeltas", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 replyBool(r, self.isScroll() && self.event_.preciseDeltas);
             }},
        };
        return dispatch<EventObject>(*this, kMethods, m, r);
    }
    const PlatformEvent& event() const { return event_; }

  private:
    bool isKey() const { return event_.type == kKeyDown || event_.type == kKeyUp; }
    bool isScroll() const { return event_.type == kScrollWheel; }
    PlatformEvent event_;
    StringObject* characters_ = nullptr;
};

// A Core Animation layer: it shows whatever image it was last given. Which kind of layer it is
// decides what setting its contents does. A view's backing layer belongs to AppKit, which
// keeps it from animating; a layer the application hosts animates a change of contents (a
// cross-fade) unless its actions say otherwise.
class LayerObject : public Object {
  public:
    ~LayerObject() override {
        if (contents_) contents_->release();
        if (actions_) actions_->release();
    }
    std::string_view className() const override { return "CALayer"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<LayerObject> kMethods[] = {
            {"setContents:", 1, false,
             [](LayerObject& self, const Message& m, Reply&) {
                 auto* image =
                     argAs<ImageObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
                 if (image) image->retain();
                 if (self.contents_) self.contents_->release();
                 self.contents_ = image;
                 if (image && self.shown) {
                     PresentInfo info;
                     info.layerHosting = self.hosted;
                     info.animated = self.hosted && !self.contentsActionDisabled();
                     info.colorSpace = image->colorSpace();
                     info.backingScale = windowScale();
                     info.contentsScale = self.hosted ? self.contentsScale_ : info.backingScale;
                     backend().present(image->bgra().data(), image->width(), image->height(),
                                       size_t(image->width()) * 4, info);
                 }
             }},
            {"setContentsScale:", 0, false,
             [](LayerObject& self, const Message& m, Reply&) { self.contentsScale_ = *m.real; },
             true},
            {"setActions:", 1, false,
             [](LayerObject& self, const Message& m, Reply&) {
                 Object* actions = fromID(reinterpret_cast<objc::id>(m.words[0]));
                 if (actions) actions->retain();
                 if (self.actions_) self.actions_->release();
                 self.actions_ = actions;
             }},
        };
        return dispatch<LayerObject>(*this, kMethods, m, r);
    }

    bool shown = false;   // the layer of a view in the window, which the backend shows
    bool hosted = false;  // the application's own layer in a layer-hosting view

  private:
    // An NSNull as the action for "contents" turns the implicit animation off.
    bool contentsActionDisabled() const { return isNull(dictionaryValue(actions_, "contents")); }

    ImageObject* contents_ = nullptr;
    Object* actions_ = nullptr;
    double contentsScale_ = 1;  // CALayer's default
};

class LayerClass : public Object {
  public:
    std::string_view className() const override { return "CALayer class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<LayerClass> kMethods[] = {
            {"layer", 0, false,
             [](LayerClass&, const Message&, Reply& r) {
                 replyObject(r, (new LayerObject)->autorelease());
             }},
        };
        return dispatch<LayerClass>(*this, kMethods, m, r);
    }
};

// A view is layer-backed when it wants a layer and AppKit made one; it is layer-hosting when
// the application gave it a layer (setLayer:) before asking for one (setWantsLayer:).
class ViewObject : public Object {
  public:
    explicit ViewObject(bool inWindow) : inWindow_(inWindow) {}
    ~ViewObject() override {
        if (layer_) layer_->release();
    }
    std::string_view className() const override { return "NSView"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<ViewObject> kMethods[] = {
            {"setLayer:", 1, false,
             [](ViewObject& self, const Message& m, Reply&) {
                 auto* layer =
                     argAs<LayerObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
                 self.replaceLayer(layer);
                 // Given after wantsLayer, the layer only backs the view: AppKit manages it.
                 self.hosting_ = layer != nullptr && !self.wantsLayer_;
                 self.update();
             }},
            {"setWantsLayer:", 1, false,
             [](ViewObject& self, const Message& m, Reply&) {
                 self.wantsLayer_ = m.words[0] != 0;
                 if (self.wantsLayer_ && self.layer_ == nullptr) {
                     LayerObject* backing = new LayerObject;
                     self.replaceLayer(backing);
                     backing->release();
                 }
                 if (!self.wantsLayer_ && !self.hosting_) self.replaceLayer(nullptr);
                 self.update();
             }},
            // Without setWantsLayer: or setLayer: the view has no layer.
            {"layer", 0, false,
             [](ViewObject& self, const Message&, Reply& r) { replyObject(r, self.layer_); }},
        };
        return dispatch<ViewObject>(*this, kMethods, m, r);
    }

  private:
    void replaceLayer(LayerObject* layer) {
        if (layer) layer->retain();
        if (layer_) {
            layer_->shown = false;
            layer_->release();
        }
        layer_ = layer;
    }
    void update() {
        if (layer_ == nullptr) return;
        layer_->shown = inWindow_ && wantsLayer_;
        layer_->hosted = hosting_;
    }

    bool inWindow_;
    bool wantsLayer_ = false;
    bool hosting_ = false;
    LayerObject* layer_ = nullptr;
};

class ApplicationObject;
ApplicationObject& application();

class WindowObject : public Object {
  public:
    ~WindowObject() override;
    std::string_view className() const override { return "NSWindow"; }
    bool receive(const Message& m, Reply& r) override;
    // What the close button does: close, which also releases the window unless the owner
    // asked otherwise with setReleasedWhenClosed:.
    void close();
    // The minimise button and the Dock: a miniaturised window is not visible, yet not closed.
    void miniaturize() { miniaturized_ = visible_; }
    void deminiaturize() { miniaturized_ = false; }
    bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
    // A window on a screen of another scale has that screen's backingScaleFactor from then on.
    // (AppKit also posts NSWindowDidChangeBackingPropertiesNotification; nothing here observes
    // it.)
    void moveToScreen(double scale) { backingScale_ = scale; }
    double backingScale() const { return backingScale_; }
    bool isVisible() const;

  private:
    unsigned long styleMask_ = 0;

    bool created_ = false;  // the backend window exists
    bool visible_ = false;  // ordered in (and not closed)
    bool miniaturized_ = false;
    bool acceptsMouseMoved_ = false;
    bool releasedWhenClosed_ = true;
    double backingScale_ = 1;
    ViewObject* contentView_ = nullptr;
};

Object* asObject(WindowObject* w) { return w; }

class ApplicationObject : public Object {
  public:
    std::string_view className() const override { return "NSApplication"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<ApplicationObject> kMethods[] = {
            {"setActivationPolicy:", 1, false,
             [](ApplicationObject& self, const Message& m, Reply& r) {
                 const bool known = m.words[0] <= kActivationPolicyProhibited;
                 if (known) {
                     self.policy = m.words[0];
                     backend().setActivationPolicy(m.words[0]);
                 }
                 replyBool(r, known);
             }},
            {"finishLaunching", 0, false,
             [](ApplicationObject&, const Message&, Reply&) { backend().finishLaunching(); }},
            {"activate", 0, false,
             [](ApplicationObject& self, const Message&, Reply&) {
                 if (!backend().refusesActivate()) self.activate();
             }},
            // Deprecated from macOS 14, yet it still activates where activate is refused.
            {"activateIgnoringOtherApps:", 1, false,
             [](ApplicationObject& self, const Message&, Reply&) { self.activate(); }},
            {"isHidden", 0, false,
             [](ApplicationObject& self, const Message&, Reply& r) { replyBool(r, self.hidden); }},
            {"nextEventMatchingMask:untilDate:inMode:dequeue:", 4, false,
             [](ApplicationObject& self, const Message& m, Reply& r) {
                 replyObject(r, self.nextEvent(m));
             }},
            {"sendEvent:", 1, false,
             [](ApplicationObject& self, const Message& m, Reply&) {
                 auto* e = argAs<EventObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
                 if (e) self.dispatchEvent(e->event());
             }},
            {"setMainMenu:", 1, false,
             [](ApplicationObject& self, const Message& m, Reply&) {
                 Object* menu = fromID(reinterpret_cast<objc::id>(m.words[0]));
                 if (menu) menu->retain();
                 if (self.mainMenu) self.mainMenu->release();
                 self.mainMenu = menu;
             }},
            // The delegate is not retained: its owner keeps it alive.
            {"setDelegate:", 1, false,
             [](ApplicationObject& self, const Message& m, Reply&) {
                 self.delegate = fromID(reinterpret_cast<objc::id>(m.words[0]));
             }},
            {"terminate:", 1, false,
             [](ApplicationObject& self, const Message&, Reply&) { self.terminate(); }},
            {"hide:", 1, false,
             [](ApplicationObject& self, const Message&, Reply&) {
                 self.hidden = true;
                 backend().request("hide");
             }},
            // All applications, this one included.
            {"unhideAllApplications:", 1, false,
             [](ApplicationObject& self, const Message&, Reply&) {
                 self.hidden = false;
                 backend().request("unhide all");
             }},
            {"hideOtherApplications:", 1, false,
             [](ApplicationObject&, const Message&, Reply&) { backend().request("hide others"); }},
            {"orderFrontStandardAboutPanel:", 1, false,
             [](ApplicationObject&, const Message&, Reply&) { backend().request("about panel"); }},
        };
        // Systems before macOS 14 have no activate: the message is unrecognised there.
        if (m.selector == "activate" && !backend().hasActivate()) return false;
        return dispatch<ApplicationObject>(*this, kMethods, m, r);
    }

    WindowObject* window = nullptr;  // the one window, while it exists
    bool hidden = false;             // hidden (Command-H, the Dock): no window is visible
    // An executable outside an application bundle starts without a Dock icon or a menu bar, and
    // cannot be activated, until it asks for the regular policy.
    unsigned long policy = kActivationPolicyProhibited;
    Object* mainMenu = nullptr;
    Object* delegate = nullptr;
    std::deque<PlatformEvent> pending;

  private:
    void activate() {
        if (policy != kActivationPolicyProhibited) backend().activate();
    }

    // Takes one event per call at most, so each call sees what a loop turn would.
    EventObject* nextEvent(const Message& m) {
        const objc::Word mask = m.words[0];
        const objc::id date = reinterpret_cast<objc::id>(m.words[1]);
        const objc::id mode = reinterpret_cast<objc::id>(m.words[2]);
        const bool dequeue = m.words[3] != 0;
        if (date != objc::nil && date != pastDate()) {
            misuse("nextEventMatchingMask: only distantPast (no waiting) is supported");
        }
        // A nil mode names no run-loop mode at all: nothing could ever arrive.
        if (mode == objc::nil) misuse("nextEventMatchingMask: nil run-loop mode");
        // The system goes on producing input whatever the mode; it is queued until asked for in
        // a mode AppKit's event source runs in.
        if (auto e = backend().poll()) {
            // Mouse-moved events are only generated for a window that asked for them.
            if (e->type != kMouseMoved || (window && window->acceptsMouseMovedEvents()))
                pending.push_back(std::move(*e));
        }
        if (!isEventRunLoopMode(fromID(mode))) return nullptr;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->type >= 64 || (mask & (objc::Word(1) << it->type)) == 0) continue;
            auto* event = new EventObject(*it);
            if (dequeue) pending.erase(it);
            return static_cast<EventObject*>(event->autorelease());
        }
        return nullptr;
    }

    void dispatchEvent(const PlatformEvent& e) {
        backend().dispatched(e);
        if (e.type == kKeyDown) {
            // The menus see a key press first; one they do not take travels up from the window,
            // whose keyDown: ends in noResponderFor:, which beeps (no view takes key presses).
            MenuItemObject* item = mainMenu ? keyEquivalentItem(mainMenu, e) : nullptr;
            if (item == nullptr || !perform(*item)) backend().beep();
        }
        switch (e.action) {
            case SystemAction::CloseWindow:
                if (window) window->close();
                break;
            case SystemAction::MiniaturizeWindow:
                if (window) window->miniaturize();
                break;
            case SystemAction::DeminiaturizeWindow:
                if (window) window->deminiaturize();
                break;
            case SystemAction::HideApp:
                hidden = true;
                break;
            case SystemAction::UnhideApp:
                hidden = false;
                break;
            case SystemAction::QuitApp:
                terminate();
                break;
            case SystemAction::ChooseMenuItem:
                if (MenuItemObject* item = menuBarItem(mainMenu, e.menuIndex, e.menuItem))
                    perform(*item);
                break;
            case SystemAction::DragWindow:  // the window moves; the host is not told
                if (window && e.screenScale > 0) window->moveToScreen(e.screenScale);
                break;
            case SystemAction::None:
                break;
        }
    }

    // Sends the item's action along the responder chain, as an item without a target does: the
    // key window, the application, its delegate. An item no one answers is disabled.
    bool perform(MenuItemObject& item) {
        const objc::SEL action = itemAction(item);
        if (action == nullptr) return false;
        const std::string_view name = selectorName(action);
        Object* chain[] = {window && window->isVisible() ? asObject(window) : nullptr, this,
                           delegate};
        for (Object* target : chain) {
            if (target == nullptr || !responds(*target, name)) continue;
            const objc::Word sender[] = {reinterpret_cast<objc::Word>(itemID(item))};
            send(target->asID(), action, Message{name, sender}, ResultKind::Void);
            return true;
        }
        return false;
    }

    static bool responds(Object& target, std::string_view selector) {
        Reply ignored;
        return target.receive(Message{selector, {}, nullptr, true}, ignored);
    }

    // Asks the delegate; without one that answers, the process ends at once through exit(),
    // whatever the program would have done after its event loop.
    void terminate() {
        static constexpr std::string_view kShouldTerminate = "applicationShouldTerminate:";
        if (delegate && responds(*delegate, kShouldTerminate)) {
            const objc::Word app[] = {reinterpret_cast<objc::Word>(asID())};
            const Reply answer = send(delegate->asID(), internSelector(kShouldTerminate.data()),
                                      Message{kShouldTerminate, app}, ResultKind::Word);
            if (answer.word == kTerminateCancel) return;
            if (answer.word != kTerminateNow)
                misuse("applicationShouldTerminate: answered " + std::to_string(answer.word) +
                       "; only NSTerminateCancel and NSTerminateNow are modelled");
        }
        backend().exitProcess();
        std::abort();
    }

    static objc::id pastDate() {
        return objc::sendID(lookupClass("NSDate"), internSelector("distantPast"));
    }
};

ApplicationObject& application() {
    static ApplicationObject* app = [] {
        auto* a = new ApplicationObject;
        a->makeImmortal();
        return a;
    }();
    return *app;
}

WindowObject* theWindow() { return application().window; }

double windowScale() { return theWindow() ? theWindow()->backingScale() : 1; }

WindowObject::~WindowObject() {
    if (application().window == this) application().window = nullptr;
    if (contentView_) contentView_->release();
    if (created_) backend().destroyWindow();
}

void WindowObject::close() {
    visible_ = false;
    miniaturized_ = false;
    if (created_) backend().hide();
    if (releasedWhenClosed_) release();
}

// Hidden applications and miniaturised windows are not visible either.
bool WindowObject::isVisible() const { return visible_ && !miniaturized_ && !application().hidden; }

bool WindowObject::receive(const Message& m, Reply& r) {
    static const Method<WindowObject> kMethods[] = {
        {"initWithContentRect:styleMask:backing:defer:", 3, true,
         [](WindowObject& self, const Message& m, Reply& r) {
             const objc::Rect& rc = *m.rect;
             const bool sane =
                 rc.width >= 1 && rc.height >= 1 && rc.width <= 16384 && rc.height <= 16384;
             if (self.created_ || !sane ||
                 !backend().createWindow(int(rc.width), int(rc.height), m.words[0])) {
                 self.release();  // a failed init frees the receiver
                 return replyObject(r, nullptr);
             }
             self.created_ = true;
             self.backingScale_ = backend().screenScale();
             self.styleMask_ = m.words[0];
             self.contentView_ = new ViewObject(true);
             application().window = &self;
             replyObject(r, &self);
         }},
        {"setReleasedWhenClosed:", 1, false,
         [](WindowObject& self, const Message& m, Reply&) {
             self.releasedWhenClosed_ = m.words[0] != 0;
         }},
        {"setTitle:", 1, false,
         [](WindowObject& self, const Message& m, Reply&) {
             auto* title = argAs<StringObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
             if (self.created_) backend().setTitle(title ? title->text() : std::string());
         }},
        {"center", 0, false,
         [](WindowObject& self, const Message&, Reply&) {
             if (self.created_) backend().center();
         }},
        {"setAcceptsMouseMovedEvents:", 1, false,
         [](WindowObject& self, const Message& m, Reply&) {
             self.acceptsMouseMoved_ = m.words[0] != 0;
         }},
        {"contentView", 0, false,
         [](WindowObject& self, const Message&, Reply& r) { replyObject(r, self.contentView_); }},
        {"makeKeyAndOrderFront:", 1, false,
         [](WindowObject& self, const Message&, Reply&) {
             if (!self.created_) return;
             self.visible_ = true;
             backend().show();
         }},
        {"isVisible", 0, false,
         [](WindowObject& self, const Message&, Reply& r) { replyBool(r, self.isVisible()); }},
        // A CGFloat: 2 on a Retina screen, 1 on others, whatever the window's screen has.
        {"backingScaleFactor", 0, false,
         [](WindowObject& self, const Message&, Reply& r) { replyReal(r, self.backingScale_); }},
        {"isMiniaturized", 0, false,
         [](WindowObject& self, const Message&, Reply& r) { replyBool(r, self.miniaturized_); }},
        {"close", 0, false, [](WindowObject& self, const Message&, Reply&) { self.close(); }},
        // What the title bar's buttons do; a window without the button beeps instead.
        {"performClose:", 1, false,
         [](WindowObject& self, const Message&, Reply&) {
             if (self.styleMask_ & kStyleClosable) {
                 self.close();
             } else {
                 backend().beep();
             }
         }},
        {"performMiniaturize:", 1, false,
         [](WindowObject& self, const Message&, Reply&) {
             if (self.styleMask_ & kStyleMiniaturizable) {
                 self.miniaturize();
                 backend().request("miniaturize");
             } else {
                 backend().beep();
             }
         }},
    };
    return dispatch<WindowObject>(*this, kMethods, m, r);
}

class WindowClass : public Object {
  public:
    std::string_view className() const override { return "NSWindow class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<WindowClass> kMethods[] = {
            {"alloc", 0, false,
             [](WindowClass&, const Message&, Reply& r) { replyObject(r, new WindowObject); }},
        };
        return dispatch<WindowClass>(*this, kMethods, m, r);
    }
};

class ApplicationClass : public Object {
  public:
    std::string_view className() const override { return "NSApplication class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<ApplicationClass> kMethods[] = {
            {"sharedApplication", 0, false,
             [](ApplicationClass&, const Message&, Reply& r) { replyObject(r, &application()); }},
        };
        return dispatch<ApplicationClass>(*this, kMethods, m, r);
    }
};

}  // namespace

void registerAppKit() {
    registerClass("NSApplication", Framework::AppKit, new ApplicationClass);
    registerClass("NSWindow", Framework::AppKit, new WindowClass);
    // Core Animation's, which AppKit loads.
    registerClass("CALayer", Framework::AppKit, new LayerClass);
    registerMenus();
}

void resetAppKit() {
    ApplicationObject& app = application();
    app.pending.clear();
    app.hidden = false;
    app.policy = kActivationPolicyProhibited;
    app.delegate = nullptr;
    if (app.mainMenu) app.mainMenu->release();
    app.mainMenu = nullptr;
}

}  // namespace ov::standin
