// The bridge on Apple systems: the Objective-C runtime and the dynamic loader themselves.
// objc_msgSend has no type of its own; it must be called through a pointer of the exact
// function type of each message, or arguments and results land in the wrong registers.
// The runtime itself is opened by its path at first use and its C entry points are taken with
// dlsym, like the frameworks, so the executable links against the system library alone
// (and this file also compiles, unlinked, on other systems as a check).
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "host/objc_bridge.h"

namespace ov::objc {
namespace {

constexpr const char* kRuntimePath = "/usr/lib/libobjc.A.dylib";

// BOOL is a signed char on x86-64 and a C bool on arm64; only its low byte is defined.
#if defined(__x86_64__)
using PlatformBool = signed char;
#else
using PlatformBool = bool;
#endif

struct Runtime {
    void* (*getClass)(const char*) = nullptr;
    void* (*registerName)(const char*) = nullptr;
    void* msgSend = nullptr;
    void* (*allocateClassPair)(void*, const char*, size_t) = nullptr;
    PlatformBool (*addMethod)(void*, void*, Imp, const char*) = nullptr;
    void (*registerClassPair)(void*) = nullptr;
    std::string error;  // why the runtime is missing, if it is
};

const Runtime& runtime() {
    static const Runtime rt = [] {
        Runtime r;
        void* lib = dlopen(kRuntimePath, RTLD_NOW | RTLD_GLOBAL);
        if (lib == nullptr) {
            const char* why = dlerror();
            r.error = why ? why : std::string("dlopen ") + kRuntimePath + ": failed";
            return r;
        }
        r.getClass = reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "objc_getClass"));
        r.registerName = reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "sel_registerName"));
        r.msgSend = dlsym(lib, "objc_msgSend");
        r.allocateClassPair = reinterpret_cast<void* (*)(void*, const char*, size_t)>(
            dlsym(lib, "objc_allocateClassPair"));
        r.addMethod = reinterpret_cast<PlatformBool (*)(void*, void*, Imp, const char*)>(
            dlsym(lib, "class_addMethod"));
        r.registerClassPair =
            reinterpret_cast<void (*)(void*)>(dlsym(lib, "objc_registerClassPair"));
        if (!r.getClass || !r.registerName || !r.msgSend || !r.allocateClassPair || !r.addMethod ||
            !r.registerClassPair) {
            r = Runtime{};
            r.error = std::string(kRuntimePath) + ": Objective-C runtime entry points missing";
        }
        return r;
    }();
    return rt;
}

// Callers have checked receiver and selector; both come from the runtime, so it is loaded.
template <class R, class... A>
R call(id receiver, SEL sel, A... args) {
    using Fn = R (*)(id, SEL, A...);
    return reinterpret_cast<Fn>(runtime().msgSend)(receiver, sel, args...);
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

id getClass(const char* name) {
    const Runtime& rt = runtime();
    return rt.getClass ? static_cast<id>(rt.getClass(name)) : nil;
}

SEL selector(const char* name) {
    const Runtime& rt = runtime();
    return rt.registerName ? static_cast<SEL>(rt.registerName(name)) : nullptr;
}

id allocateClassPair(id superclass, const char* name) {
    const Runtime& rt = runtime();
    if (!rt.allocateClassPair || superclass == nil) return nil;
    return static_cast<id>(rt.allocateClassPair(superclass, name, 0));
}

bool addMethod(id cls, SEL sel, Imp imp, const char* types) {
    const Runtime& rt = runtime();
    if (!rt.addMethod || cls == nil || sel == nullptr) return false;
    return rt.addMethod(cls, const_cast<Selector*>(sel), imp, types) != 0;
}

void registerClassPair(id cls) {
    const Runtime& rt = runtime();
    if (rt.registerClassPair && cls != nil) rt.registerClassPair(cls);
}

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

void sendReal(id receiver, SEL sel, double value) {
    if (receiver == nil || sel == nullptr) return;
    call<void>(receiver, sel, value);
}

id sendRealID(id receiver, SEL sel, double value) {
    if (receiver == nil || sel == nullptr) return nil;
    return call<id>(receiver, sel, value);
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
    if (const Runtime& rt = runtime(); !rt.error.empty()) return Error(rt.error);
    void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return Error(why ? why : std::string("dlopen ") + path + ": failed");
    }
    return Framework(handle);
}

void* findSymbol(Framework framework, const char* name) { return dlsym(framework, name); }

}  // namespace ov::objc
