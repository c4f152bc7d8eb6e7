// The stand-in platform's object runtime: reference-counted objects that answer messages by
// selector name, class objects looked up by name, interned selectors and autorelease pools.
// It exists so that the window host runs unchanged where there is no Objective-C runtime.
//
// It is deliberately strict where the real platform would crash or misbehave: an unknown
// selector, a wrong number of arguments, a result read as the wrong type (undefined on the
// real calling convention) and an over-release all stop the process with a message naming
// the class and selector, so a host mistake shows up here and not first on a Mac.
// Main thread only, like AppKit.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/objc_bridge.h"

namespace ov::standin {

// What a method hands back, and what a send expects to read.
enum class ResultKind { Void, Object, Word, Bool, Real, Point };

struct Message {
    std::string_view selector;
    std::span<const objc::Word> words;
    const objc::Rect* rect = nullptr;  // set by sendRect only
    // respondsToSelector: asks without sending: receive only says whether it has the method.
    bool probe = false;
    const double* real = nullptr;  // set by sendReal only
};

struct Reply {
    ResultKind kind = ResultKind::Void;
    objc::Word word = 0;  // Object, Word and Bool results
    double real = 0;
    objc::Point point;
};

class Object;

// One entry of a class's method table: the selector, the word arguments it takes, whether a
// rectangle comes first, the code, and whether its one argument is a CGFloat instead.
template <class Self>
struct Method {
    std::string_view name;
    size_t words;
    bool rect;
    void (*run)(Self& self, const Message& m, Reply& r);
    bool real = false;
};

class Object {
  public:
    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    // "NSWindow", or "NSWindow class" for a class object; used in diagnostics.
    virtual std::string_view className() const = 0;
    // Runs the method for m and returns true, or returns false when there is none.
    virtual bool receive(const Message& m, Reply& r) = 0;

    void retain();
    void release();
    // Hands one reference to the innermost autorelease pool. Without a pool the object is
    // kept for the rest of the process, as the real platform does with a warning.
    Object* autorelease();
    // Class objects and shared singletons ignore retain and release.
    void makeImmortal();

    objc::id asID() { return reinterpret_cast<objc::id>(this); }

  private:
    int refs_ = 1;
    bool immortal_ = false;
};

inline Object* fromID(objc::id v) { return reinterpret_cast<Object*>(v); }

// Stop the process with a message naming the selector: a host programming error.
[[noreturn]] void wrongArgumentType(std::string_view selector, Object& got);
[[noreturn]] void wrongArguments(Object& self, const Message& m);
[[noreturn]] void misuse(std::string_view what);

// The object behind v when it is of type T; a message argument of another type stops the
// process (the real platform would fail somewhere less helpful).
template <class T>
T* argAs(objc::id v, std::string_view selector) {
    if (v == objc::nil) return nullptr;
    T* t = dynamic_cast<T*>(fromID(v));
    if (t == nullptr) wrongArgumentType(selector, *fromID(v));
    return t;
}

// Looks m up in table and runs it, checking the argument shape first.
template <class Self>
bool dispatch(Self& self, std::span<const Method<Self>> table, const Message& m, Reply& r) {
    for (const Method<Self>& method : table) {
        if (method.name != m.selector) continue;
        if (m.probe) return true;
        if (method.words != m.words.size() || method.rect != (m.rect != nullptr) ||
            method.real != (m.real != nullptr)) {
            wrongArguments(self, m);
        }
        method.run(self, m, r);
        return true;
    }
    return false;
}

// Objects alive now, class objects and singletons not counted: what leak checks compare.
size_t liveObjects();

// Reply builders.
inline void replyObject(Reply& r, Object* o) {
    r.kind = ResultKind::Object;
    r.word = reinterpret_cast<objc::Word>(o);
}
inline void replyWord(Reply& r, objc::Word w) {
    r.kind = ResultKind::Word;
    r.word = w;
}
inline void replyBool(Reply& r, bool b) {
    r.kind = ResultKind::Bool;
    r.word = b ? 1 : 0;
}
inline void replyReal(Reply& r, double d) {
    r.kind = ResultKind::Real;
    r.real = d;
}
inline void replyPoint(Reply& r, objc::Point p) {
    r.kind = ResultKind::Point;
    r.point = p;
}

// Sends a message. A nil receiver answers zero of any kind, as in Objective-C. The methods
// every object has (retain, release, autorelease, respondsToSelector:) are answered here. expected
// == Void accepts any result.
Reply send(objc::id receiver, objc::SEL sel, const Message& m, ResultKind expected);

objc::SEL internSelector(const char* name);
std::string_view selectorName(objc::SEL sel);

// Frameworks whose classes getClass can see once they are loaded. The runtime's own (NSObject,
// and classes the program makes) are always there.
enum class Framework { Foundation, AppKit, Runtime };
// Registers a class object under its name; the object lives for the whole process.
void registerClass(std::string_view name, Framework framework, Object* classObject);
void markLoaded(Framework framework);
objc::id lookupClass(const char* name);

// Classes the program makes at run time (runtime_classes.cpp): subclasses of NSObject or of
// NSApplication whose methods are C functions. Only the method types the host uses are
// supported: one object argument and an unsigned word ("Q@:@"), no ("v@:@") or a BOOL ("c@:@"
// where BOOL is a signed char, "B@:@" where it is a C bool) result; another stops the process.
objc::id allocateClassPair(objc::id superclass, const char* name);
bool addMethod(objc::id cls, objc::SEL sel, objc::Imp imp, const char* types);
void registerClassPair(objc::id cls);
// Runs the method a made class (cls) added for m on self, an instance of it; false when the
// class has no such method. Subclasses of the platform's classes use it to let their own
// methods override the platform's.
bool receiveMadeMethod(objc::id cls, Object& self, const Message& m, Reply& r);
// The made class name, for an instance's className.
std::string_view madeClassName(objc::id cls);
// While a class message sent to a made subclass is handled by its platform superclass (as
// +sharedApplication is), the made class it was sent to; nil otherwise.
objc::id receivingSubclass();
// Registers NSObject, the root class made classes derive from.
void registerRuntimeClasses();

// Autorelease pools, innermost last.
void pushPool(Object* pool);
// Releases everything the pool holds, and the pools opened inside it first.
void drainPool(Object* pool);

}  // namespace ov::standin
