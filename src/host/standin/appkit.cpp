#include "host/standin/appkit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/standin/coregraphics.h"
#include "host/standin/foundation.h"
#include "host/standin/menu.h"
#include "host/standin/platform.h"
#include "host/standin/runtime.h"

namespace ov::standin {
namespace {

// NSWindowStyleMask bits.
constexpr unsigned long kStyleClosable = 1u << 1;
constexpr unsigned long kStyleMiniaturizable = 1u << 2;

// applicationShouldTerminate:'s answers.
constexpr objc::Word kTerminateCancel = 0;
constexpr objc::Word kTerminateNow = 1;
constexpr objc::Word kTerminateLater = 2;

class WindowObject;
// The application's one window, if it exists.
WindowObject* theWindow();
Object* asObject(WindowObject* w);
// The backing scale factor of the window's screen (1 without a window).
double windowScale();

class EventObject : public Object {
  public:
    // window: what [event window] answers, retained with the event.
    EventObject(PlatformEvent e, Object* window) : event_(std::move(e)), window_(window) {
        if (isKey()) characters_ = new StringObject(event_.characters);
        if (window_) window_->retain();
    }
    ~EventObject() override {
        if (characters_) characters_->release();
        if (window_) window_->release();
    }
    std::string_view className() const override { return "NSEvent"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<EventObject> kMethods[] = {
            {"type", 0, false,
             [](EventObject& self, const Message&, Reply& r) { replyWord(r, self.event_.type); }},
            {"window", 0, false,
             [](EventObject& self, const Message&, Reply& r) { replyObject(r, self.window_); }},
            // Mouse events have the subtype of a plain mouse (0); key events have none: the
            // platform raises.
            {"subtype", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 if (self.isKey()) misuse("-[NSEvent subtype] sent to a key event");
                 replyWord(r, objc::Word(self.event_.subtype));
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
    Object* window_;
    StringObject* characters_ = nullptr;
};

class LayerObject;

// Core Animation's transactions. A change to a layer made outside an explicit transaction
// opens an implicit one, which is committed when the run loop next runs (for a program that
// pulls its own events: when it next asks for one), or by [CATransaction flush]. An explicit
// transaction (begin ... commit) opened while an implicit one is open nests inside it, and its
// changes wait for the implicit one as well.
struct Transactions {
    int depth = 0;                      // explicit transactions open
    bool implicitOpen = false;          // a change was made outside any explicit transaction
    std::vector<LayerObject*> changed;  // retained until committed

    void changing(LayerObject* layer);
    // Commits what is pending when nothing holds it back; byRunLoop tells how.
    void commit(bool byRunLoop);
    void forget();
};

Transactions& transactions() {
    static auto* t = new Transactions;
    return *t;
}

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
                 self.contentsChanged_ = true;
                 transactions().changing(&self);
             }},
            {"setContentsScale:", 0, false,
             [](LayerObject& self, const Message& m, Reply&) {
                 self.contentsScale_ = *m.real;
                 transactions().changing(&self);
             },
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

    // A transaction that held a change of this layer was committed: new contents reach the
    // screen.
    void committed(bool byRunLoop) {
        if (!contentsChanged_) return;
        contentsChanged_ = false;
        if (contents_ == nullptr || !shown) return;
        PresentInfo info;
        info.layerHosting = hosted;
        info.animated = hosted && !contentsActionDisabled();
        info.colorSpace = contents_->colorSpace();
        info.backingScale = windowScale();
        info.contentsScale = hosted ? contentsScale_ : info.backingScale;
        info.committedByRunLoop = byRunLoop;
        backend().present(contents_->bgra().data(), contents_->width(), contents_->height(),
                          size_t(contents_->width()) * 4, info);
    }

  private:
    // An NSNull as the action for "contents" turns the implicit animation off.
    bool contentsActionDisabled() const { return isNull(dictionaryValue(actions_, "contents")); }

    ImageObject* contents_ = nullptr;
    bool contentsChanged_ = false;  // since the last commit
    Object* actions_ = nullptr;
    double contentsScale_ = 1;  // CALayer's default
};

void Transactions::changing(LayerObject* layer) {
    if (depth == 0) implicitOpen = true;
    for (LayerObject* l : changed)
        if (l == layer) return;
    layer->retain();
    changed.push_back(layer);
}

void Transactions::commit(bool byRunLoop) {
    if (depth > 0) return;
    implicitOpen = false;
    std::vector<LayerObject*> layers = std::move(changed);
    changed.clear();
    for (LayerObject* l : layers) {
        l->committed(byRunLoop);
        l->release();
    }
}

void Transactions::forget() {
    for (LayerObject* l : changed) l->release();
    changed.clear();
    depth = 0;
    implicitOpen = false;
}

class TransactionClass : public Object {
  public:
    std::string_view className() const override { return "CATransaction class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<TransactionClass> kMethods[] = {
            {"begin", 0, false,
             [](TransactionClass&, const Message&, Reply&) { ++transactions().depth; }},
            {"commit", 0, false,
             [](TransactionClass&, const Message&, Reply&) {
                 Transactions& t = transactions();
                 if (t.depth == 0) misuse("+[CATransaction commit] without a begin");
                 // The outermost explicit transaction commits, unless it sits inside an
                 // implicit one: then its changes wait for that.
                 if (--t.depth == 0 && !t.implicitOpen) t.commit(false);
             }},
            // Commits the implicit transaction now, or once the explicit ones open end.
            {"flush", 0, false,
             [](TransactionClass&, const Message&, Reply&) { transactions().commit(false); }},
        };
        return dispatch<TransactionClass>(*this, kMethods, m, r);
    }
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

// The standard About panel: a window of its own, which becomes the key window while it is open,
// so that key presses go to it. Its close button and Command-W (performClose: to the key
// window) close it; a key it has no use for ends in noResponderFor:, a beep.
class AboutPanelObject : public Object {
  public:
    std::string_view className() const override { return "NSPanel"; }
    bool receive(const Message& m, Reply& r) override;
};

// The Dock, as NSRunningApplication sees it: activating it deactivates every other
// application, this one included.
class RunningApplicationObject : public Object {
  public:
    std::string_view className() const override { return "NSRunningApplication"; }
    bool receive(const Message& m, Reply& r) override;
    bool active = false;
};

RunningApplicationObject& dock() {
    static auto* d = [] {
        auto* o = new RunningApplicationObject;
        o->makeImmortal();
        return o;
    }();
    return *d;
}

class ApplicationObject : public Object {
  public:
    // cls: the subclass made at run time that +sharedApplication was sent to, or nil.
    explicit ApplicationObject(objc::id cls) : class_(cls), menusRespond_(backend().bundled()) {}

    std::string_view className() const override {
        return class_ != objc::nil ? madeClassName(class_) : "NSApplication";
    }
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
             [](ApplicationObject& self, const Message&, Reply&) { self.finishLaunching(); }},
            {"activate", 0, false,
             [](ApplicationObject& self, const Message&, Reply&) {
                 if (!backend().refusesActivate()) self.activate();
             }},
            // Deprecated from macOS 14, yet it still activates where activate is refused.
            {"activateIgnoringOtherApps:", 1, false,
             [](ApplicationObject& self, const Message&, Reply&) { self.activate(); }},
            {"isActive", 0, false,
             [](ApplicationObject& self, const Message&, Reply& r) { replyBool(r, self.active); }},
            {"isHidden", 0, false,
             [](ApplicationObject& self, const Message&, Reply& r) { replyBool(r, self.hidden); }},
            {"keyWindow", 0, false,
             [](ApplicationObject& self, const Message&, Reply& r) {
                 replyObject(r, self.keyWindow());
             }},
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
            // Hiding activates the next application in line; unhiding activates this one.
            {"hide:", 1, false,
             [](ApplicationObject& self, const Message&, Reply&) {
                 self.hidden = true;
                 self.resignActive();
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
             [](ApplicationObject& self, const Message&, Reply&) {
                 if (self.aboutPanel == nullptr) self.aboutPanel = new AboutPanelObject;
                 backend().request("about panel");
             }},
        };
        // Systems before macOS 14 have no activate: the message is unrecognised there.
        if (m.selector == "activate" && !backend().hasActivate()) return false;
        // A subclass's own methods come first, as overrides do.
        if (class_ != objc::nil && receiveMadeMethod(class_, *this, m, r)) return true;
        return dispatch<ApplicationObject>(*this, kMethods, m, r);
    }

    // The window keys go to: the About panel while it is open, else the window when it can be
    // seen; none while the application is not active.
    Object* keyWindow() const {
        if (!active) return nullptr;
        if (aboutPanel) return aboutPanel;
        return window && window->isVisible() ? asObject(window) : nullptr;
    }
    void closeAboutPanel() {
        if (aboutPanel) aboutPanel->release();
        aboutPanel = nullptr;
    }
    // What the system does when another application comes to the front.
    void resignActive() {
        active = false;
        deactivated_ = true;
    }
    void forget() {
        pending.clear();
        closeAboutPanel();
        if (mainMenu) mainMenu->release();
        mainMenu = nullptr;
        delegate = nullptr;
        window = nullptr;
    }

    WindowObject* window = nullptr;  // the one window, while it exists
    bool hidden = false;             // hidden (Command-H, the Dock): no window is visible
    bool active = false;             // the frontmost application, whose menus the bar shows
    // An executable outside an application bundle starts without a Dock icon or a menu bar, and
    // cannot be activated, until it asks for the regular policy.
    unsigned long policy = kActivationPolicyProhibited;
    Object* mainMenu = nullptr;
    Object* delegate = nullptr;
    Object* aboutPanel = nullptr;  // open while not null
    std::deque<PlatformEvent> pending;

  private:
    void activate() {
        if (policy == kActivationPolicyProhibited) return;
        becomeActive();
        backend().activate();
    }

    void becomeActive() {
        active = true;
        dock().active = false;
        // A bare executable's menu bar starts out dead and comes to life once the application
        // has been deactivated and activated again.
        if (deactivated_) menusRespond_ = true;
    }

    // macOS 14 and later print a warning unless the delegate says that the restorable state may
    // be decoded securely.
    void finishLaunching() {
        backend().finishLaunching();
        if (!backend().hasActivate()) return;
        static constexpr std::string_view kSecure = "applicationSupportsSecureRestorableState:";
        bool secure = false;
        if (delegate && responds(*delegate, kSecure)) {
            const objc::Word app[] = {reinterpret_cast<objc::Word>(asID())};
            secure = send(delegate->asID(), internSelector(kSecure.data()), Message{kSecure, app},
                          ResultKind::Bool)
                         .word != 0;
        }
        if (!secure) {
            static constexpr std::string_view kWarning =
                "WARNING: Secure coding is not enabled for restorable state! Enable secure coding "
                "by implementing NSApplicationDelegate.applicationSupportsSecureRestorableState: "
                "and returning YES.";
            std::fprintf(stderr, "%.*s\n", int(kWarning.size()), kWarning.data());
            backend().warn(kWarning);
        }
    }

    // Takes one event per call at most, so each call sees what a loop turn would. Asking for an
    // event runs the run loop, which commits the implicit Core Animation transaction.
    EventObject* nextEvent(const Message& m) {
        const objc::Word mask = m.words[0];
        const objc::id date = reinterpret_cast<objc::id>(m.words[1]);
        const objc::id mode = reinterpret_cast<objc::id>(m.words[2]);
        const bool dequeue = m.words[3] != 0;
        double wait = 0;
        if (date != objc::nil) {
            const std::optional<double> since = dateSinceNow(fromID(date));
            if (!since) misuse("nextEventMatchingMask: untilDate: is not an NSDate");
            wait = std::max(0.0, *since);
        }
        // A nil mode names no run-loop mode at all: nothing could ever arrive.
        if (mode == objc::nil) misuse("nextEventMatchingMask: nil run-loop mode");
        transactions().commit(true);
        // The system goes on producing input whatever the mode; it is queued until asked for in
        // a mode AppKit's event source runs in.
        if (auto e = backend().poll(pending.empty() ? wait : 0)) queue(std::move(*e));
        if (!isEventRunLoopMode(fromID(mode))) return nullptr;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->type >= 64 || (mask & (objc::Word(1) << it->type)) == 0) continue;
            auto* event = new EventObject(*it, eventWindow(*it));
            if (dequeue) pending.erase(it);
            return static_cast<EventObject*>(event->autorelease());
        }
        return nullptr;
    }

    void queue(PlatformEvent e) {
        // Mouse-moved events are only generated for the key window, and only when it asks.
        if (e.type == kMouseMoved &&
            (window == nullptr || !window->acceptsMouseMovedEvents() || keyWindow() != window))
            return;
        if (e.action == SystemAction::ActivateApp) e.subtype = kApplicationActivatedSubtype;
        if (e.action == SystemAction::DeactivateApp) e.subtype = kApplicationDeactivatedSubtype;
        // A click on the window of an inactive application (in its content or on its title bar,
        // though not on the title bar's buttons) activates it first; the click itself only
        // brings the window forward (the content view does not accept the first mouse).
        if (e.type == kLeftMouseDown &&
            (e.action == SystemAction::None || e.action == SystemAction::DragWindow) &&
            e.inWindow && !e.inAboutPanel && window && !active) {
            PlatformEvent activation;
            activation.type = kAppKitDefined;
            activation.inWindow = false;
            activation.action = SystemAction::ActivateApp;
            activation.subtype = kApplicationActivatedSubtype;
            pending.push_back(std::move(activation));
            e.activatingClick = true;
        }
        pending.push_back(std::move(e));
    }

    // Keys go to the key window; mouse events to the window they are in.
    Object* eventWindow(const PlatformEvent& e) const {
        if (e.type == kKeyDown || e.type == kKeyUp) return keyWindow();
        if (e.inAboutPanel) return aboutPanel;
        return e.inWindow ? asObject(window) : nullptr;
    }

    void dispatchEvent(const PlatformEvent& e) {
        backend().dispatched(e);
        if (e.type == kKeyDown) {
            // The menus see a key press first; one they do not take travels up from the key
            // window, whose keyDown: ends in noResponderFor:, which beeps (no view takes key
            // presses).
            MenuItemObject* item =
                mainMenu && menusRespond_ ? keyEquivalentItem(mainMenu, e) : nullptr;
            if (item == nullptr || !perform(*item)) backend().beep();
        }
        switch (e.action) {
            case SystemAction::CloseWindow:
                if (window) window->close();
                break;
            case SystemAction::MiniaturizeWindow:
                if (window) window->miniaturize();
                break;
            // The Dock's restore brings the application forward with the window.
            case SystemAction::DeminiaturizeWindow:
                if (window) window->deminiaturize();
                becomeActive();
                break;
            case SystemAction::HideApp:
                hidden = true;
                resignActive();
                break;
            case SystemAction::UnhideApp:
                hidden = false;
                becomeActive();
                break;
            case SystemAction::QuitApp:
                quitAppleEvent(e.quitReason);
                break;
            case SystemAction::DeactivateApp:
                resignActive();
                break;
            case SystemAction::ActivateApp:
                becomeActive();
                break;
            case SystemAction::CloseAboutPanel:
                closeAboutPanel();
                break;
            case SystemAction::ChooseMenuItem:
                if (!menusRespond_) break;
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
        Object* chain[] = {keyWindow(), this, delegate};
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

    // The quit Apple event's handler sends terminate: (to whatever class the application is);
    // one that returns without the process ending was cancelled only if the delegate said so.
    void quitAppleEvent(QuitReason reason) {
        quitEvent_ = true;
        cancelled_ = false;
        const objc::Word sender[] = {0};
        send(asID(), internSelector("terminate:"), Message{"terminate:", sender}, ResultKind::Void);
        quitEvent_ = false;
        if (cancelled_) backend().quitCancelled(reason);
    }

    // NSApplication's own terminate: asks the delegate; without one that answers, the process
    // ends at once through exit(), whatever the program would have done after its event loop.
    void terminate() {
        static constexpr std::string_view kShouldTerminate = "applicationShouldTerminate:";
        if (delegate && responds(*delegate, kShouldTerminate)) {
            const objc::Word app[] = {reinterpret_cast<objc::Word>(asID())};
            const Reply answer = send(delegate->asID(), internSelector(kShouldTerminate.data()),
                                      Message{kShouldTerminate, app}, ResultKind::Word);
            if (answer.word == kTerminateCancel) {
                if (quitEvent_) cancelled_ = true;
                return;
            }
            if (answer.word == kTerminateLater)
                misuse(
                    "applicationShouldTerminate: answered NSTerminateLater: AppKit now runs "
                    "its own loop in NSModalPanelRunLoopMode until "
                    "replyToApplicationShouldTerminate:, and the program's loop stands still");
            if (answer.word != kTerminateNow)
                misuse("applicationShouldTerminate: answered " + std::to_string(answer.word));
        }
        backend().exitProcess();
        std::abort();
    }

    objc::id class_;
    bool menusRespond_;         // the menu bar responds (always, for a bundled application)
    bool deactivated_ = false;  // another application was active since launch
    bool quitEvent_ = false;    // a quit Apple event is being handled
    bool cancelled_ = false;    // and the delegate cancelled it
};

ApplicationObject*& sharedApp() {
    static ApplicationObject* app = nullptr;
    return app;
}

// Made by the first +sharedApplication, as an instance of the class it was sent to; later ones
// answer the same object whatever class they go to.
ApplicationObject& sharedApplication(objc::id cls) {
    ApplicationObject*& app = sharedApp();
    if (app == nullptr) {
        app = new ApplicationObject(cls);
        app->makeImmortal();
    }
    return *app;
}

ApplicationObject& application() { return sharedApplication(objc::nil); }

bool AboutPanelObject::receive(const Message& m, Reply& r) {
    static const Method<AboutPanelObject> kMethods[] = {
        {"performClose:", 1, false,
         [](AboutPanelObject&, const Message&, Reply&) { application().closeAboutPanel(); }},
        {"isVisible", 0, false,
         [](AboutPanelObject&, const Message&, Reply& r) { replyBool(r, true); }},
        {"isKeyWindow", 0, false,
         [](AboutPanelObject& self, const Message&, Reply& r) {
             replyBool(r, application().keyWindow() == &self);
         }},
    };
    return dispatch<AboutPanelObject>(*this, kMethods, m, r);
}

bool RunningApplicationObject::receive(const Message& m, Reply& r) {
    static const Method<RunningApplicationObject> kMethods[] = {
        {"activateWithOptions:", 1, false,
         [](RunningApplicationObject& self, const Message&, Reply& r) {
             self.active = true;
             application().resignActive();
             replyBool(r, true);
         }},
        {"isActive", 0, false,
         [](RunningApplicationObject& self, const Message&, Reply& r) {
             replyBool(r, self.active);
         }},
    };
    return dispatch<RunningApplicationObject>(*this, kMethods, m, r);
}

class RunningApplicationClass : public Object {
  public:
    std::string_view className() const override { return "NSRunningApplication class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<RunningApplicationClass> kMethods[] = {
            {"runningApplicationsWithBundleIdentifier:", 1, false,
             [](RunningApplicationClass&, const Message& m, Reply& r) {
                 auto* id = argAs<StringObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
                 std::vector<Object*> found;
                 if (id && id->text() == "com.apple.dock") found.push_back(&dock());
                 replyObject(r, newArray(std::move(found)));
             }},
        };
        return dispatch<RunningApplicationClass>(*this, kMethods, m, r);
    }
};

WindowObject* theWindow() { return sharedApp() ? sharedApp()->window : nullptr; }

double windowScale() { return theWindow() ? theWindow()->backingScale() : 1; }

WindowObject::~WindowObject() {
    if (theWindow() == this) sharedApp()->window = nullptr;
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
bool WindowObject::isVisible() const {
    return visible_ && !miniaturized_ && !(sharedApp() && sharedApp()->hidden);
}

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
        {"isKeyWindow", 0, false,
         [](WindowObject& self, const Message&, Reply& r) {
             replyBool(r, sharedApp() && sharedApp()->keyWindow() == &self);
         }},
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
             [](ApplicationClass&, const Message&, Reply& r) {
                 replyObject(r, &sharedApplication(receivingSubclass()));
             }},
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
    registerClass("CATransaction", Framework::AppKit, new TransactionClass);
    registerClass("NSRunningApplication", Framework::AppKit, new RunningApplicationClass);
    registerMenus();
}

// A new backend stands for a new process: the next +sharedApplication makes a new application
// object, and nothing of the last one's state (queued events, activation, menus, transactions)
// carries over.
void resetAppKit() {
    // The last process's application object stays reachable: windows and events it made may
    // still point at it, as objects of an ended process would in a test that keeps them.
    static auto* retired = new std::vector<ApplicationObject*>;
    if (ApplicationObject* app = sharedApp()) {
        app->forget();
        retired->push_back(app);
    }
    sharedApp() = nullptr;
    transactions().forget();
    dock().active = false;
}

}  // namespace ov::standin
