// The bridge on systems without the Objective-C runtime: classes, messages and frameworks are
// those of the stand-in platform (standin/), reached directly instead of through the loader.
#include <cstring>
#include <mutex>
#include <string_view>

#include "host/objc_bridge.h"
#include "host/standin/appkit.h"
#include "host/standin/coregraphics.h"
#include "host/standin/foundation.h"
#include "host/standin/platform.h"
#include "host/standin/runtime.h"
#include "host/standin/systemconfiguration.h"

namespace ov::objc {
namespace {

using standin::Message;
using standin::ResultKind;

// openFramework compares the requested path with these in full, so another spelling of the same
// framework, such as one through Versions/, ends in its error.
constexpr std::string_view kAppKitPath = "/System/Library/Frameworks/AppKit.framework/AppKit";
constexpr std::string_view kCoreGraphicsPath =
    "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
constexpr std::string_view kFoundationPath =
    "/System/Library/Frameworks/Foundation.framework/Foundation";
constexpr std::string_view kCoreFoundationPath =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
constexpr std::string_view kSystemConfigurationPath =
    "/System/Library/Frameworks/SystemConfiguration.framework/SystemConfiguration";

// Framework handles: addresses of these tags.
char appKitTag;
// Nothing reads or writes the chars. Distinct objects have distinct addresses, which is what
// findSymbol tells the handles apart by.
char coreGraphicsTag;
char foundationTag;
char coreFoundationTag;
char systemConfigurationTag;

// Runs the registrations once per process, from whichever of getClass, allocateClassPair or
// openFramework is called first; a concurrent caller waits in call_once until they are complete.
void registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        standin::registerRuntimeClasses();
        standin::registerFoundation();
        standin::registerAppKit();
    });
}

// Packs one send into a Message that only points at the caller's arguments and rectangle, so both
// must outlive the call. The expected kind tells the platform which result the caller will read
// from the Reply: word, point or real.
standin::Reply sendMessage(id receiver, SEL sel, std::span<const Word> args, const Rect* rect,
                           ResultKind expected) {
    Message m{standin::selectorName(sel), args, rect};
    return standin::send(receiver, sel, m, expected);
}

}  // namespace

id getClass(const char* name) {
    // Registering is separate from loading: the classes are entered here, while openFramework
    // marks their framework as loaded.
    registerClasses();
    return standin::lookupClass(name);
}

SEL selector(const char* name) { return standin::internSelector(name); }

id allocateClassPair(id superclass, const char* name) {
    registerClasses();
    return standin::allocateClassPair(superclass, name);
}

bool addMethod(id cls, SEL sel, Imp imp, const char* types) {
    return standin::addMethod(cls, sel, imp, types);
}

void registerClassPair(id cls) { standin::registerClassPair(cls); }

namespace detail {
void sendVoid(id r, SEL s, std::span<const Word> a) {
    sendMessage(r, s, a, nullptr, ResultKind::Void);
}
id sendID(id r, SEL s, std::span<const Word> a) {
    // Object results travel in the reply's word as a pointer value, hence the cast back.
    return reinterpret_cast<id>(sendMessage(r, s, a, nullptr, ResultKind::Object).word);
}
Word sendWord(id r, SEL s, std::span<const Word> a) {
    return sendMessage(r, s, a, nullptr, ResultKind::Word).word;
}
bool sendBool(id r, SEL s, std::span<const Word> a) {
    return boolID(sendMessage(r, s, a, nullptr, ResultKind::Bool).word);
}
}  // namespace detail

id sendRect(id receiver, SEL sel, std::initializer_list<Word> args, Rect rect) {
    // The rectangle is not counted among the words. For
    // initWithContentRect:styleMask:backing:defer: the span holds three, and words[0] is the style
    // mask.
    std::span<const Word> words(args.begin(), args.size());
    return reinterpret_cast<id>(sendMessage(receiver, sel, words, &rect, ResultKind::Object).word);
}

void sendReal(id receiver, SEL sel, double value) {
    Message m{standin::selectorName(sel), {}, nullptr};
    // The double goes by pointer to this parameter, beside an empty word list, so
    // setContentsScale: is declared with 0 words and reads *m.real. The pointer is good only until
    // send returns.
    m.real = &value;
    standin::send(receiver, sel, m, ResultKind::Void);
}

id sendRealID(id receiver, SEL sel, double value) {
    Message m{standin::selectorName(sel), {}, nullptr};
    m.real = &value;
    return reinterpret_cast<id>(standin::send(receiver, sel, m, ResultKind::Object).word);
}

Point sendPoint(id receiver, SEL sel) {
    return sendMessage(receiver, sel, {}, nullptr, ResultKind::Point).point;
}

double sendFloat(id receiver, SEL sel) {
    return sendMessage(receiver, sel, {}, nullptr, ResultKind::Real).real;
}

Result<Framework> openFramework(const char* path) {
    registerClasses();
    // A string_view must not be built from a null pointer, so null is replaced before the
    // comparisons.
    const std::string_view p = path ? path : "";
    if (p == kAppKitPath) {
        // A refusal by the backend returns before anything is marked loaded.
        if (Error err = standin::backend().open(standin::FrameworkName::AppKit)) return err;
        // AppKit brings Foundation with it, so a host that opens only AppKit gets both marked.
        standin::markLoaded(standin::Framework::Foundation);
        standin::markLoaded(standin::Framework::AppKit);
        return Framework(&appKitTag);
    }
    if (p == kFoundationPath) {
        standin::markLoaded(standin::Framework::Foundation);
        return Framework(&foundationTag);
    }
    if (p == kCoreGraphicsPath) {
        // No markLoaded here: CoreGraphics is used through C functions that findSymbol hands out,
        // not through classes.
        if (Error err = standin::backend().open(standin::FrameworkName::CoreGraphics)) return err;
        return Framework(&coreGraphicsTag);
    }
    // Neither needs a display: the system's settings are there without a window.
    if (p == kCoreFoundationPath) return Framework(&coreFoundationTag);
    if (p == kSystemConfigurationPath) return Framework(&systemConfigurationTag);
    return Error(std::string(p) + ": no such framework on this platform");
}

void* findSymbol(Framework framework, const char* name) {
    // The null test must come first because lacksSymbol is given the name. The backend can
    // withhold a symbol from every framework, which bindCoreGraphics then sees as missing.
    if (name == nullptr || standin::backend().lacksSymbol(name)) return nullptr;
    if (framework == &coreGraphicsTag) return standin::coreGraphicsSymbol(name);
    if (framework == &foundationTag) return standin::foundationSymbol(name);
    if (framework == &coreFoundationTag) return standin::coreFoundationSymbol(name);
    if (framework == &systemConfigurationTag) return standin::systemConfigurationSymbol(name);
    // The AppKit handle ends here too: it is valid but offers no C symbols.
    return nullptr;
}

}  // namespace ov::objc
