#include "host/standin/appkit.h"

#include <deque>
#include <limits>
#include <string>

#include "host/standin/coregraphics.h"
#include "host/standin/foundation.h"
#include "host/standin/platform.h"

namespace ov::standin {
namespace {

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
            {"locationInWindow", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 replyPoint(r, objc::Point{self.event_.x, self.event_.y});
             }},
            {"charactersIgnoringModifiers", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 // The platform raises for events without characters.
                 if (!self.isKey())
                     misuse("-[NSEvent charactersIgnoringModifiers] sent to a non-key event");
                 replyObject(r, self.characters_);
             }},
            {"deltaY", 0, false,
             [](EventObject& self, const Message&, Reply& r) {
                 replyReal(r, self.event_.type == kScrollWheel ? self.event_.deltaY : 0.0);
             }},
        };
        return dispatch<EventObject>(*this, kMethods, m, r);
    }
    const PlatformEvent& event() const { return event_; }

  private:
    bool isKey() const { return event_.type == kKeyDown || event_.type == kKeyUp; }
    PlatformEvent event_;
    StringObject* characters_ = nullptr;
};

class WindowObject;

// The layer shows whatever image it was last given; the backend puts it on screen.
class LayerObject : public Object {
  public:
    ~LayerObject() override {
        if (contents_) contents_->release();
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
                 if (image && self.onScreen) {
                     backend().present(image->bgra().data(), image->width(), image->height(),
                                       size_t(image->width()) * 4);
                 }
             }},
        };
        return dispatch<LayerObject>(*this, kMethods, m, r);
    }
    bool onScreen = false;  // belongs to a window the backend created

  private:
    ImageObject* contents_ = nullptr;
};

class ViewObject : public Object {
  public:
    explicit ViewObject(bool onScreen) : onScreen_(onScreen) {}
    ~ViewObject() override {
        if (layer_) layer_->release();
    }
    std::string_view className() const override { return "NSView"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<ViewObject> kMethods[] = {
            {"setWantsLayer:", 1, false,
             [](ViewObject& self, const Message& m, Reply&) {
                 if (m.words[0] != 0 && self.layer_ == nullptr) {
                     self.layer_ = new LayerObject;
                     self.layer_->onScreen = self.onScreen_;
                 }
             }},
            // Without setWantsLayer: the view has no layer of its own.
            {"layer", 0, false,
             [](ViewObject& self, const Message&, Reply& r) { replyObject(r, self.layer_); }},
        };
        return dispatch<ViewObject>(*this, kMethods, m, r);
    }

  private:
    bool onScreen_;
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

  private:
    bool created_ = false;  // the backend window exists
    bool visible_ = false;
    bool releasedWhenClosed_ = true;
    ViewObject* contentView_ = nullptr;
};

class ApplicationObject : public Object {
  public:
    std::string_view className() const override { return "NSApplication"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<ApplicationObject> kMethods[] = {
            {"setActivationPolicy:", 1, false,
             [](ApplicationObject&, const Message& m, Reply& r) { replyBool(r, m.words[0] <= 2); }},
            {"activateIgnoringOtherApps:", 1, false,
             [](ApplicationObject&, const Message&, Reply&) { backend().activate(); }},
            {"nextEventMatchingMask:untilDate:inMode:dequeue:", 4, false,
             [](ApplicationObject& self, const Message& m, Reply& r) {
                 replyObject(r, self.nextEvent(m));
             }},
            {"sendEvent:", 1, false,
             [](ApplicationObject& self, const Message& m, Reply&) {
                 auto* e = argAs<EventObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
                 if (e) self.dispatchEvent(e->event());
             }},
        };
        return dispatch<ApplicationObject>(*this, kMethods, m, r);
    }

    WindowObject* keyWindow = nullptr;
    std::deque<PlatformEvent> pending;

  private:
    // Takes one event per call at most, so each call sees what a loop turn would.
    EventObject* nextEvent(const Message& m) {
        const objc::Word mask = m.words[0];
        const objc::id date = reinterpret_cast<objc::id>(m.words[1]);
        const bool dequeue = m.words[3] != 0;
        if (date != objc::nil && date != pastDate()) {
            misuse("nextEventMatchingMask: only distantPast (no waiting) is supported");
        }
        if (reinterpret_cast<objc::id>(m.words[2]) == objc::nil)
            return nullptr;  // no mode, no events
        if (auto e = backend().poll()) pending.push_back(std::move(*e));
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
        if (e.closeButton && keyWindow) keyWindow->close();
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

WindowObject::~WindowObject() {
    if (application().keyWindow == this) application().keyWindow = nullptr;
    if (contentView_) contentView_->release();
    if (created_) backend().destroyWindow();
}

void WindowObject::close() {
    visible_ = false;
    if (created_) backend().hide();
    if (application().keyWindow == this) application().keyWindow = nullptr;
    if (releasedWhenClosed_) release();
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
             self.contentView_ = new ViewObject(true);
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
        {"contentView", 0, false,
         [](WindowObject& self, const Message&, Reply& r) { replyObject(r, self.contentView_); }},
        {"makeKeyAndOrderFront:", 1, false,
         [](WindowObject& self, const Message&, Reply&) {
             if (!self.created_) return;
             self.visible_ = true;
             application().keyWindow = &self;
             backend().show();
         }},
        {"isVisible", 0, false,
         [](WindowObject& self, const Message&, Reply& r) { replyBool(r, self.visible_); }},
        {"close", 0, false, [](WindowObject& self, const Message&, Reply&) { self.close(); }},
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
}

void resetAppKitEvents() { application().pending.clear(); }

}  // namespace ov::standin
