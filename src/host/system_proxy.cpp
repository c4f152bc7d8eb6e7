/*
 * Looks up the needed system functions by name, takes one copy of the proxy dictionary and turns
 * it into a SystemProxies value. loadCoreFoundation gives a complete table of function pointers or
 * an error, and Reader checks the type of each entry before reading it. readSystemProxies ties
 * these together and releases the dictionary after the last read. Text and numbers are copied out,
 * so the result does not depend on the dictionary's lifetime.
 */
#include "host/system_proxy.h"

#include <cstdint>
#include <string>

#include "host/objc_bridge.h"

namespace ov {
namespace {

// CoreFoundation's C types as its documentation gives them.
using CFTypeRef = const void*;
using CFIndex = long;
using CFTypeID = unsigned long;
using Boolean = unsigned char;
using CFStringEncoding = uint32_t;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
// Must agree with the int64_t that Reader::number passes, since the function writes through an
// untyped pointer.
constexpr CFIndex kCFNumberSInt64Type = 4;

constexpr const char* kCoreFoundationPath =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
constexpr const char* kSystemConfigurationPath =
    "/System/Library/Frameworks/SystemConfiguration.framework/SystemConfiguration";

// Longest text taken from the dictionary: host names are at most 253 bytes; a longer exception
// is no host pattern anyone wrote.
constexpr CFIndex kMaxText = 1024;

// Each slot's signature must match the C function bound to it: bind casts a bare address, so the
// compiler cannot notice a difference. loadCoreFoundation returns the table only when each slot
// has been filled.
struct CoreFoundation {
    CFTypeRef (*copyProxies)(CFTypeRef store) = nullptr;  // SCDynamicStoreCopyProxies
    CFTypeRef (*dictionaryGetValue)(CFTypeRef dict, CFTypeRef key) = nullptr;
    CFTypeRef (*stringCreateWithCString)(CFTypeRef allocator, const char* text,
                                         CFStringEncoding encoding) = nullptr;
    Boolean (*stringGetCString)(CFTypeRef str, char* buffer, CFIndex size,
                                CFStringEncoding encoding) = nullptr;
    Boolean (*numberGetValue)(CFTypeRef number, CFIndex type, void* value) = nullptr;
    CFIndex (*arrayGetCount)(CFTypeRef array) = nullptr;
    CFTypeRef (*arrayGetValueAtIndex)(CFTypeRef array, CFIndex index) = nullptr;
    CFTypeID (*getTypeID)(CFTypeRef object) = nullptr;
    CFTypeID (*stringGetTypeID)() = nullptr;
    CFTypeID (*numberGetTypeID)() = nullptr;
    CFTypeID (*arrayGetTypeID)() = nullptr;
    void (*release)(CFTypeRef object) = nullptr;
};

// F is deduced from the slot, which gives the cast its type. On failure the slot is left as it
// was.
template <class F>
Error bind(objc::Framework framework, const char* name, F* out) {
    void* address = objc::findSymbol(framework, name);
    if (address == nullptr) return errorf("system proxy settings: no %s", name);
    *out = reinterpret_cast<F>(address);
    return {};
}

Result<CoreFoundation> loadCoreFoundation() {
    Result<objc::Framework> cf = objc::openFramework(kCoreFoundationPath);
    if (!cf) return Error::wrap("system proxy settings: ", cf.error());
    Result<objc::Framework> sc = objc::openFramework(kSystemConfigurationPath);
    if (!sc) return Error::wrap("system proxy settings: ", sc.error());
    CoreFoundation f;
    Error e;
    // Once a lookup fails the later ones are skipped, so the error names the first symbol that was
    // not found.
    auto need = [&](objc::Framework fw, const char* name, auto* slot) {
        if (!e) e = bind(fw, name, slot);
    };
    need(*sc, "SCDynamicStoreCopyProxies", &f.copyProxies);
    need(*cf, "CFDictionaryGetValue", &f.dictionaryGetValue);
    need(*cf, "CFStringCreateWithCString", &f.stringCreateWithCString);
    need(*cf, "CFStringGetCString", &f.stringGetCString);
    need(*cf, "CFNumberGetValue", &f.numberGetValue);
    need(*cf, "CFArrayGetCount", &f.arrayGetCount);
    need(*cf, "CFArrayGetValueAtIndex", &f.arrayGetValueAtIndex);
    need(*cf, "CFGetTypeID", &f.getTypeID);
    need(*cf, "CFStringGetTypeID", &f.stringGetTypeID);
    need(*cf, "CFNumberGetTypeID", &f.numberGetTypeID);
    need(*cf, "CFArrayGetTypeID", &f.arrayGetTypeID);
    need(*cf, "CFRelease", &f.release);
    if (e) return e;
    return f;
}

// Reads one dictionary through the loaded functions.
class Reader {
  public:
    // Neither argument is copied or retained: the function table and the dictionary must both
    // outlive the Reader.
    Reader(const CoreFoundation& f, CFTypeRef dict) : f_(f), dict_(dict) {}

    // The key string is created here and so must be released here; the value found is not. Null
    // means that the key is absent or its string could not be made.
    CFTypeRef value(const char* key) const {
        CFTypeRef k = f_.stringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        if (k == nullptr) return nullptr;
        CFTypeRef v = f_.dictionaryGetValue(dict_, k);  // not owned: lives as long as dict_
        f_.release(k);
        return v;
    }
    std::string text(CFTypeRef v) const {
        // The type is compared first because the string accessor may be used only on strings. A
        // missing or mistyped value reads as empty text.
        if (v == nullptr || f_.getTypeID(v) != f_.stringGetTypeID()) return "";
        char buffer[kMaxText];
        // The buffer has to hold the NUL as well, so 1023 bytes is the longest text accepted.
        // Longer text reads as empty and is never cut short, which would name a different host.
        if (!f_.stringGetCString(v, buffer, kMaxText, kCFStringEncodingUTF8)) return "";
        return buffer;
    }
    std::string text(const char* key) const { return text(value(key)); }
    int64_t number(const char* key) const {
        CFTypeRef v = value(key);
        int64_t n = 0;
        // Absent, mistyped and unconvertible values all become 0, which readSystemProxies takes as
        // "off" or as no port.
        if (v == nullptr || f_.getTypeID(v) != f_.numberGetTypeID()) return 0;
        if (!f_.numberGetValue(v, kCFNumberSInt64Type, &n)) return 0;
        return n;
    }
    std::vector<std::string> texts(const char* key) const {
        std::vector<std::string> out;
        CFTypeRef v = value(key);
        if (v == nullptr || f_.getTypeID(v) != f_.arrayGetTypeID()) return out;
        const CFIndex n = f_.arrayGetCount(v);
        for (CFIndex i = 0; i < n; ++i) {
            // text gives "" for an element that is not a string, so this one test drops those
            // along with empty strings. The others keep their order.
            std::string one = text(f_.arrayGetValueAtIndex(v, i));
            if (!one.empty()) out.push_back(std::move(one));
        }
        return out;
    }

  private:
    const CoreFoundation& f_;
    CFTypeRef dict_;
};

// The range is tested on all 64 bits before narrowing: 65535 is kept and 65536 gives 0, as does
// 4294967376, whose low 32 bits alone would read as 80.
int portNumber(int64_t n) { return n > 0 && n <= 65535 ? static_cast<int>(n) : 0; }

}  // namespace

Result<SystemProxies> readSystemProxies() {
    Result<CoreFoundation> f = loadCoreFoundation();
    if (!f) return f.error();
    // This reference is owned here, so a return added between the null check and the release below
    // would have to release it too.
    CFTypeRef dict = f->copyProxies(nullptr);
    if (dict == nullptr) return errorf("system proxy settings: the system gave none");
    // The key names are the values of SystemConfiguration's kSCPropNetProxies* constants.
    const Reader r(*f, dict);
    SystemProxies p;
    // Any number but 0 switches a setting on. Host and port are filled in whether or not their
    // flag is set, so users of the result must look at the flag.
    p.httpEnable = r.number("HTTPEnable") != 0;
    p.httpProxy = r.text("HTTPProxy");
    p.httpPort = portNumber(r.number("HTTPPort"));
    p.httpsEnable = r.number("HTTPSEnable") != 0;
    p.httpsProxy = r.text("HTTPSProxy");
    p.httpsPort = portNumber(r.number("HTTPSPort"));
    p.exceptions = r.texts("ExceptionsList");
    p.excludeSimpleHostnames = r.number("ExcludeSimpleHostnames") != 0;
    p.autoConfigEnable = r.number("ProxyAutoConfigEnable") != 0;
    f->release(dict);
    return p;
}

}  // namespace ov
