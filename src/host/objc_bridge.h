// The window host's only door to the platform: Objective-C classes and selectors looked up by
// name, messages sent with one exact C type per kind of send, and frameworks opened by path.
// On Apple systems this is the real runtime and loader (objc_bridge_apple.cpp); elsewhere the
// stand-in platform under standin/ answers the same calls (objc_bridge_standin.cpp).
//
// Arguments other than the rectangle of sendRect travel as word-sized integers: objects,
// C strings, integers and booleans alike, which both supported calling conventions pass in
// integer registers. Every send is main-thread only, as AppKit requires.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"

namespace ov::objc {

struct Object;
using id = Object*;  // an Objective-C object, or a CoreGraphics reference handed to AppKit
struct Selector;
using SEL = const Selector*;
using Word = std::uintptr_t;

inline constexpr id nil = nullptr;

struct Point {
    double x = 0;
    double y = 0;
};

// Laid out like the platform's rectangle (origin, then size), which is what the calling
// convention sees.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// nil when the class is unknown (or its framework is not loaded yet).
id getClass(const char* name);
// Selectors are interned: the same name gives the same SEL.
SEL selector(const char* name);

template <class T>
Word toWord(T v) {
    if constexpr (std::is_null_pointer_v<T>) {
        return 0;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<Word>(v);
    } else {
        static_assert(std::is_integral_v<T>, "message arguments are objects, pointers or integers");
        return static_cast<Word>(v);
    }
}

// Non-template forms of the sends; callers normally use the templates below.
namespace detail {
void sendVoid(id receiver, SEL sel, std::span<const Word> args);
id sendID(id receiver, SEL sel, std::span<const Word> args);
Word sendWord(id receiver, SEL sel, std::span<const Word> args);
bool sendBool(id receiver, SEL sel, std::span<const Word> args);
}  // namespace detail

// A message whose result, if any, is ignored.
template <class... A>
void send(id receiver, SEL sel, A... args) {
    const Word words[] = {toWord(args)..., 0};
    detail::sendVoid(receiver, sel, std::span<const Word>(words, sizeof...(A)));
}

// A message with an object result.
template <class... A>
id sendID(id receiver, SEL sel, A... args) {
    const Word words[] = {toWord(args)..., 0};
    return detail::sendID(receiver, sel, std::span<const Word>(words, sizeof...(A)));
}

// A message with an integer (or C pointer) result.
template <class... A>
Word sendWord(id receiver, SEL sel, A... args) {
    const Word words[] = {toWord(args)..., 0};
    return detail::sendWord(receiver, sel, std::span<const Word>(words, sizeof...(A)));
}

// A message with a BOOL result, read at the platform's own BOOL width.
template <class... A>
bool sendBool(id receiver, SEL sel, A... args) {
    const Word words[] = {toWord(args)..., 0};
    return detail::sendBool(receiver, sel, std::span<const Word>(words, sizeof...(A)));
}

// Sends the rectangle as the first argument, then the word arguments; object result.
id sendRect(id receiver, SEL sel, std::initializer_list<Word> args, Rect rect);
// A message with one CGFloat argument (a double on both supported processors, passed in a
// floating-point register, never as a word) and no result, such as setContentsScale:.
void sendReal(id receiver, SEL sel, double value);
// The same with an object result, such as NSDate's dateWithTimeIntervalSinceNow:.
id sendRealID(id receiver, SEL sel, double value);
// Point and double results; (0, 0) and 0 when the message cannot be sent (nil receiver or
// selector).
Point sendPoint(id receiver, SEL sel);
double sendFloat(id receiver, SEL sel);

// True when a message's integer result is not zero.
inline bool boolID(Word result) { return result != 0; }

// An NSString from stringWithUTF8String: with the text's bytes and a terminating NUL.
id nsString(std::string_view text);
// The text of an NSString: empty for nil or a nil UTF8String, else the bytes up to the NUL,
// at most kMaxNSStringText of them. The host only reads key texts, which are short.
inline constexpr size_t kMaxNSStringText = 65;
std::string nsstringText(id str);

// Classes made at run time, as objc_allocateClassPair, class_addMethod and objc_registerClassPair
// make them. An implementation is a C function taking the receiver and the selector first, cast
// to Imp; types is its Objective-C type encoding ("Q@:@": an unsigned word result, one object
// argument; "v@:@": no result). allocateClassPair gives nil when the name is taken; addMethod false
// when the class has the method already.
using Imp = void (*)();
// BOOL as a method made this way returns it, and its type encoding: a signed char ('c') on
// x86-64, a C bool ('B') on arm64.
#if defined(__x86_64__)
using BOOL = signed char;
inline constexpr char kBoolEncoding = 'c';
#else
using BOOL = bool;
inline constexpr char kBoolEncoding = 'B';
#endif
id allocateClassPair(id superclass, const char* name);
bool addMethod(id cls, SEL sel, Imp imp, const char* types);
void registerClassPair(id cls);

// A loaded framework (a loader handle).
using Framework = void*;
// Opens the framework binary at path with immediate binding and global symbols; the error
// carries the loader's text.
Result<Framework> openFramework(const char* path);
// The address of a C function or constant exported by the framework, null when it has none.
// A constant's address is that of the variable holding it (for an object: a pointer to the id).
void* findSymbol(Framework framework, const char* name);

}  // namespace ov::objc
