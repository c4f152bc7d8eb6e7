// The bridge on Apple systems: the Objective-C runtime and the dynamic loader themselves.
// objc_msgSend has no type of its own; it must be called through a pointer of the exact
// function type of each message, or arguments and results land in the wrong registers.
// The runtime's three C entry points are declared here rather than taken from the SDK so that
// this file also compiles (unlinked) on other systems as a check.
#include <dlfcn.h>

#include <cstring>

#include "host/objc_bridge.h"

extern "C" {
void* objc_getClass(const char* name);
void* sel_registerName(const char* name);
void objc_msgSend(void);
}

namespace ov::objc {
namespace {

// BOOL is a signed char on x86-64 and a C bool on arm64; only its low byte is defined.
#if defined(__x86_64__)
using PlatformBool = signed char;
#else
using PlatformBool = bool;
#endif

template <class R, class... A>
R call(id receiver, SEL sel, A... args) {
    using Fn = R (*)(id, SEL, A...);
    return reinterpret_cast<Fn>(&objc_msgSend)(receiver, sel, args...);
}

// The host sends at most four word arguments; more is a programming error and is not sent.
template <class R>
R sendWords(id receiver, SEL sel, std::span<const Word> a) {
    if (receiver == nil || sel == nullptr) return R();
    switch (a.size()) {
        case 0:
            return call<R>(receiver, sel);
        case 1:
            return call<R>(receiver, sel, a[0]);
        case 2:
            return call<R>(receiver, sel, a[0], a[1]);
        case 3:
            return call<R>(receiver, sel, a[0], a[1], a[2]);
        case 4:
            return call<R>(receiver, sel, a[0], a[1], a[2], a[3]);
        default:
            return R();
    }
}

}  // namespace

id getClass(const char* name) { return static_cast<id>(objc_getClass(name)); }

SEL selector(const char* name) { return static_cast<SEL>(sel_registerName(name)); }

namespace detail {
void sendVoid(id r, SEL s, std::span<const Word> a) { sendWords<void>(r, s, a); }
id sendID(id r, SEL s, std::span<const Word> a) { return sendWords<id>(r, s, a); }
Word sendWord(id r, SEL s, std::span<const Word> a) { return sendWords<Word>(r, s, a); }
bool sendBool(id r, SEL s, std::span<const Word> a) {
    return boolID(static_cast<Word>(sendWords<PlatformBool>(r, s, a) ? 1 : 0));
}
}  // namespace detail

id sendRect(id receiver, SEL sel, std::initializer_list<Word> args, Rect rect) {
    if (receiver == nil || sel == nullptr) return nil;
    const Word* a = args.begin();
    switch (args.size()) {
        case 0:
            return call<id>(receiver, sel, rect);
        case 1:
            return call<id>(receiver, sel, rect, a[0]);
        case 2:
            return call<id>(receiver, sel, rect, a[0], a[1]);
        case 3:
            return call<id>(receiver, sel, rect, a[0], a[1], a[2]);
        default:
            return nil;
    }
}

Point sendPoint(id receiver, SEL sel) {
    if (receiver == nil || sel == nullptr) return Point{};
    return call<Point>(receiver, sel);
}

double sendFloat(id receiver, SEL sel) {
    if (receiver == nil || sel == nullptr) return 0;
    return call<double>(receiver, sel);
}

Result<Framework> openFramework(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return Error(why ? why : std::string("dlopen ") + path + ": failed");
    }
    return Framework(handle);
}

void* findFunction(Framework framework, const char* name) { return dlsym(framework, name); }

}  // namespace ov::objc
