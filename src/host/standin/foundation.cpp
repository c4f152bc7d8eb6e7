/*
 * Answers the Foundation messages and lookups of the window host with small C++ objects.
 * Registered class objects receive the class messages and reply with instances, which then receive
 * messages of their own; both kinds pass a static method table to dispatch. Ownership follows the
 * way an object is made: convenience constructors reply with autoreleased objects, shared single
 * instances are immortal, and a pool from alloc belongs to its caller. The free functions near the
 * end let other code look inside objects without sending messages. Activities also share a set of
 * tokens that ties each begin to its end.
 */
#include "host/standin/foundation.h"

#include <cstring>
#include <set>
#include <vector>

#include "host/standin/platform.h"

namespace ov::standin {
namespace {

// stringWithUTF8String: gives nil for bytes that are not UTF-8; overlong forms, surrogates
// and code points above U+10FFFF count as invalid, as they do for the platform.
bool validUTF8(std::string_view s) {
    // Index of the next sequence's first byte; it moves on by whole sequences, so a continuation
    // byte found here is an error.
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            // The lead byte gives the top bits and each continuation byte adds six. For E2 82 AC,
            // cp goes from 0x2 to 0x82 to 0x20AC, the euro sign.
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) and by lead bytes from 0xF8 up.
            return false;
        }
        // A sequence cut off by the end of the text is refused before the loop below could read
        // past it.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point that needs each length, indexed by len; the first two entries
        // only fill the places of lengths 0 and 1. C0 80 decodes to 0, which is below 0x80, so it
        // is refused as overlong.
        static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Receives what is sent to the class itself, while StringObject receives what is sent to a string.
// The other classes here are split in the same way.
class StringClass : public Object {
  public:
    std::string_view className() const override { return "NSString class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<StringClass> kMethods[] = {
            {"stringWithUTF8String:", 1, false,
             [](StringClass&, const Message& m, Reply& r) {
                 const char* p = reinterpret_cast<const char*>(m.words[0]);
                 if (p == nullptr) misuse("+[NSString stringWithUTF8String:]: NULL cString");
                 // The text ends at the first NUL, which gives StringObject the NUL-free text its
                 // c_str() reply relies on.
                 std::string_view text(p, std::strlen(p));
                 if (!validUTF8(text)) return replyObject(r, nullptr);
                 // The caller does not own the reply and must retain it to keep it beyond the
                 // draining of the current pool.
                 replyObject(r, (new StringObject(std::string(text)))->autorelease());
             }},
        };
        return dispatch<StringClass>(*this, kMethods, m, r);
    }
};

// A date as a number of seconds from when it was made: all a wait needs.
class DateObject : public Object {
  public:
    explicit DateObject(double sinceNow) : sinceNow(sinceNow) {}
    std::string_view className() const override { return "NSDate"; }
    bool receive(const Message&, Reply&) override { return false; }
    // Fixed when the date is made and not counted down: a date made with 0.5 still gives 0.5 when
    // it is read 0.3 seconds later.
    const double sinceNow;
};

class DateClass : public Object {
  public:
    std::string_view className() const override { return "NSDate class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<DateClass> kMethods[] = {
            {"distantPast", 0, false,
             [](DateClass&, const Message&, Reply& r) {
                 static DateObject* past = [] {
                     // About 32 billion years ago: finite, and negative like any time already
                     // past.
                     auto* d = new DateObject(-1e18);
                     // The same object answers every call, so it must outlast the pools of its
                     // callers.
                     d->makeImmortal();
                     return d;
                 }();
                 replyObject(r, past);
             }},
            {"dateWithTimeIntervalSinceNow:", 0, false,
             [](DateClass&, const Message& m, Reply& r) {
                 // The interval arrives in m.real and not in m.words, which is why the entry
                 // counts 0 word arguments and ends with true.
                 replyObject(r, (new DateObject(*m.real))->autorelease());
             },
             true},
        };
        return dispatch<DateClass>(*this, kMethods, m, r);
    }
};

// One pair is all the host stores: a layer's actions.
class DictionaryObject : public Object {
  public:
    DictionaryObject(Object* key, Object* value) : key_(key), value_(value) {
        // Key and value usually arrive autoreleased; these references keep them alive once their
        // pool drains, and the destructor gives them back.
        key_->retain();
        value_->retain();
    }
    ~DictionaryObject() override {
        key_->release();
        value_->release();
    }
    std::string_view className() const override { return "NSDictionary"; }
    bool receive(const Message&, Reply&) override { return false; }
    // The value for a string key, or null.
    Object* find(std::string_view key) const {
        auto* k = dynamic_cast<StringObject*>(key_);
        // Keys compare by text, so a different NSString with the same characters finds the value.
        // The value is returned without an extra reference and is borrowed from the dictionary.
        return k && k->text() == key ? value_ : nullptr;
    }

  private:
    Object* key_;
    Object* value_;
};

class DictionaryClass : public Object {
  public:
    std::string_view className() const override { return "NSDictionary class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<DictionaryClass> kMethods[] = {
            {"dictionaryWithObject:forKey:", 2, false,
             [](DictionaryClass&, const Message& m, Reply& r) {
                 // The message passes the object first and the key second, the reverse of the
                 // order DictionaryObject's constructor takes.
                 Object* value = fromID(reinterpret_cast<objc::id>(m.words[0]));
                 Object* key = fromID(reinterpret_cast<objc::id>(m.words[1]));
                 // The platform raises for a nil object or key.
                 if (value == nullptr || key == nullptr)
                     misuse("+[NSDictionary dictionaryWithObject:forKey:]: nil object or key");
                 replyObject(r, (new DictionaryObject(key, value))->autorelease());
             }},
        };
        return dispatch<DictionaryClass>(*this, kMethods, m, r);
    }
};

class ArrayObject : public Object {
  public:
    explicit ArrayObject(std::vector<Object*> items) : items_(std::move(items)) {
        // Items must not be null, as they are retained unchecked. An object listed twice is
        // retained twice here and released twice in the destructor.
        for (Object* o : items_) o->retain();
    }
    ~ArrayObject() override {
        for (Object* o : items_) o->release();
    }
    std::string_view className() const override { return "NSArray"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<ArrayObject> kMethods[] = {
            {"count", 0, false,
             [](ArrayObject& self, const Message&, Reply& r) { replyWord(r, self.items_.size()); }},
            // nil for an empty array.
            {"firstObject", 0, false,
             [](ArrayObject& self, const Message&, Reply& r) {
                 // The element is borrowed: it gets no reference for the caller and may go when
                 // the array does.
                 replyObject(r, self.items_.empty() ? nullptr : self.items_.front());
             }},
        };
        return dispatch<ArrayObject>(*this, kMethods, m, r);
    }

  private:
    std::vector<Object*> items_;
};

// The main bundle: an executable started outside an application bundle has one too, for its
// folder, but without an identifier.
class BundleObject : public Object {
  public:
    std::string_view className() const override { return "NSBundle"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<BundleObject> kMethods[] = {
            {"bundleIdentifier", 0, false,
             [](BundleObject&, const Message&, Reply& r) {
                 // The string is made once, but the backend is asked on every call, so the answer
                 // follows the backend installed at that moment.
                 static StringObject* id = immortalString("com.example.orrinvale");
                 replyObject(r, backend().bundled() ? id : nullptr);
             }},
        };
        return dispatch<BundleObject>(*this, kMethods, m, r);
    }
};

class BundleClass : public Object {
  public:
    std::string_view className() const override { return "NSBundle class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<BundleClass> kMethods[] = {
            {"mainBundle", 0, false,
             [](BundleClass&, const Message&, Reply& r) {
                 // Callers share one bundle object, and repeated calls give the same pointer.
                 static BundleObject* main = [] {
                     auto* b = new BundleObject;
                     b->makeImmortal();
                     return b;
                 }();
                 replyObject(r, main);
             }},
        };
        return dispatch<BundleClass>(*this, kMethods, m, r);
    }
};

class NullObject : public Object {
  public:
    std::string_view className() const override { return "NSNull"; }
    bool receive(const Message&, Reply&) override { return false; }
};

class NullClass : public Object {
  public:
    std::string_view className() const override { return "NSNull class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<NullClass> kMethods[] = {
            {"null", 0, false,
             [](NullClass&, const Message&, Reply& r) {
                 // A single instance stands for the null value, though isNull recognises it by
                 // type and not by address.
                 static NullObject* null = [] {
                     auto* n = new NullObject;
                     n->makeImmortal();
                     return n;
                 }();
                 replyObject(r, null);
             }},
        };
        return dispatch<NullClass>(*this, kMethods, m, r);
    }
};

// Life of a pool: alloc creates it, init pushes it, and drain or release pops it and gives up the
// caller's reference. Here release takes the place of the plain reference count drop, since a pool
// has to be drained when it goes.
class PoolObject : public Object {
  public:
    std::string_view className() const override { return "NSAutoreleasePool"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<PoolObject> kMethods[] = {
            {"init", 0, false,
             [](PoolObject& self, const Message&, Reply& r) {
                 // A second init on an open pool must not push it twice, because drain calls
                 // drainPool just once.
                 if (!self.open_) pushPool(&self);
                 self.open_ = true;
                 replyObject(r, &self);
             }},
            {"drain", 0, false, [](PoolObject& self, const Message&, Reply&) { self.drain(); }},
            {"release", 0, false, [](PoolObject& self, const Message&, Reply&) { self.drain(); }},
        };
        return dispatch<PoolObject>(*this, kMethods, m, r);
    }

  private:
    // Serves both messages. A pool that was allocated but not initialised was not pushed, so it
    // skips drainPool and only gives up its reference. That release comes last because it can
    // destroy the object, after which open_ must not be written.
    void drain() {
        if (open_) drainPool(this);
        open_ = false;
        Object::release();
    }
    bool open_ = false;
};

class PoolClass : public Object {
  public:
    std::string_view className() const override { return "NSAutoreleasePool class"; }
    bool receive(const Message& m, Reply& r) override {
        // The new pool is not autoreleased: the caller owns it until it sends drain or release.
        static const Method<PoolClass> kMethods[] = {
            {"alloc", 0, false,
             [](PoolClass&, const Message&, Reply& r) { replyObject(r, new PoolObject); }},
        };
        return dispatch<PoolClass>(*this, kMethods, m, r);
    }
};

// The token beginActivityWithOptions:reason: hands out. It is autoreleased, as a method that
// does not create it for the caller returns it: the caller keeps it until endActivity:.
class ActivityObject : public Object {
  public:
    ~ActivityObject() override;
    std::string_view className() const override { return "NSProcessInfoActivity"; }
    bool receive(const Message&, Reply&) override { return false; }
};

// Tokens between begin and end, held by address without a reference, so being in the set does not
// keep a token alive. The set is made on first use and deliberately not destroyed, so that a token
// freed late in the process can still look itself up.
std::set<const ActivityObject*>& heldActivities() {
    static auto* held = new std::set<const ActivityObject*>;
    return *held;
}

// Only a token still in the set is reported. endActivity: erases it first, so the caller's later
// release passes quietly.
ActivityObject::~ActivityObject() {
    if (heldActivities().count(this))
        misuse("an activity's token was freed before endActivity: (the activity ends unseen)");
}

class ProcessInfoObject : public Object {
  public:
    std::string_view className() const override { return "NSProcessInfo"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<ProcessInfoObject> kMethods[] = {
            {"beginActivityWithOptions:reason:", 2, false,
             [](ProcessInfoObject&, const Message& m, Reply& r) {
                 auto* reason =
                     argAs<StringObject>(reinterpret_cast<objc::id>(m.words[1]), m.selector);
                 if (reason == nullptr) misuse("beginActivityWithOptions:reason: nil reason");
                 auto* token = new ActivityObject;
                 // Entered before the token is autoreleased, so a caller that fails to retain it
                 // is reported when the pool drains and frees it.
                 heldActivities().insert(token);
                 // The options go to the backend as the raw word; nothing here interprets them.
                 backend().beginActivity(m.words[0], reason->text());
                 replyObject(r, token->autorelease());
             }},
            {"endActivity:", 1, false,
             [](ProcessInfoObject&, const Message& m, Reply&) {
                 auto* token =
                     argAs<ActivityObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
                 // erase returns 0 for a token that is not in the set, so ending the same activity
                 // twice is caught as well as a nil token.
                 if (token == nullptr || heldActivities().erase(token) == 0)
                     misuse("endActivity: with no activity under way for that token");
                 backend().endActivity();
             }},
        };
        return dispatch<ProcessInfoObject>(*this, kMethods, m, r);
    }
};

class ProcessInfoClass : public Object {
  public:
    std::string_view className() const override { return "NSProcessInfo class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<ProcessInfoClass> kMethods[] = {
            {"processInfo", 0, false,
             [](ProcessInfoClass&, const Message&, Reply& r) {
                 // One object serves the whole process; it has no fields, as the activity state
                 // lives in heldActivities().
                 static ProcessInfoObject* info = [] {
                     auto* p = new ProcessInfoObject;
                     p->makeImmortal();
                     return p;
                 }();
                 replyObject(r, info);
             }},
        };
        return dispatch<ProcessInfoClass>(*this, kMethods, m, r);
    }
};

}  // namespace

Object* newArray(std::vector<Object*> items) {
    return (new ArrayObject(std::move(items)))->autorelease();
}

std::optional<double> dateSinceNow(const Object* date) {
    auto* d = dynamic_cast<const DateObject*>(date);
    // Covers a null date too, since dynamic_cast turns null into null.
    if (d == nullptr) return std::nullopt;
    return d->sinceNow;
}

// A null pointer gives false: nil and the NSNull object are different things here.
bool isNull(const Object* o) { return dynamic_cast<const NullObject*>(o) != nullptr; }

Object* dictionaryValue(const Object* dictionary, std::string_view key) {
    auto* d = dynamic_cast<const DictionaryObject*>(dictionary);
    return d ? d->find(key) : nullptr;
}

StringObject* immortalString(std::string text) {
    // Each call makes a new object that is not reclaimed, so callers keep the result in a static
    // and do not call this repeatedly.
    auto* s = new StringObject(std::move(text));
    s->makeImmortal();
    return s;
}

bool isEventRunLoopMode(const Object* mode) {
    // AppKit's event source runs in the common modes: the default mode and the two AppKit adds.
    auto* s = dynamic_cast<const StringObject*>(mode);
    return s && (s->text() == kDefaultRunLoopModeText || s->text() == "NSModalPanelRunLoopMode" ||
                 s->text() == "NSEventTrackingRunLoopMode");
}

void* foundationSymbol(const char* name) {
    // A constant's symbol is the address of the variable that holds the object.
    static objc::id defaultMode = immortalString(kDefaultRunLoopModeText)->asID();
    if (name != nullptr && std::strcmp(name, "NSDefaultRunLoopMode") == 0) return &defaultMode;
    return nullptr;
}

bool StringObject::receive(const Message& m, Reply& r) {
    static const Method<StringObject> kMethods[] = {
        {"UTF8String", 0, false,
         [](StringObject& self, const Message&, Reply& r) {
             // Points into the string's own buffer without a copy, so the pointer is good only
             // while the string object lives.
             replyWord(r, reinterpret_cast<objc::Word>(self.text_.c_str()));
         }},
    };
    return dispatch<StringObject>(*this, kMethods, m, r);
}

// NSArray has no entry because arrays are made through newArray and not by a message to the class.
void registerFoundation() {
    registerClass("NSString", Framework::Foundation, new StringClass);
    registerClass("NSDate", Framework::Foundation, new DateClass);
    registerClass("NSAutoreleasePool", Framework::Foundation, new PoolClass);
    registerClass("NSDictionary", Framework::Foundation, new DictionaryClass);
    registerClass("NSNull", Framework::Foundation, new NullClass);
    registerClass("NSProcessInfo", Framework::Foundation, new ProcessInfoClass);
    registerClass("NSBundle", Framework::Foundation, new BundleClass);
}

}  // namespace ov::standin
