/*
 * Parses the text of one environment variable into a dictionary of reference-counted objects and
 * provides C functions, under CoreFoundation's names, that read it. SCDynamicStoreCopyProxies
 * builds a new dictionary at each call and gives it to the caller; the dictionary owns its values
 * and releases them in its destructor. The accessors take untyped pointers, recover the class with
 * dynamic_cast and hand a wrong object or argument to misuse. Callers obtain the functions by name
 * from the two lookup functions at the end and must cast each address back to the right function
 * type.
 */
#include "host/standin/systemconfiguration.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/strings.h"
#include "host/standin/foundation.h"
#include "host/standin/runtime.h"

namespace ov::standin {
namespace {

using CFTypeRef = const void*;
using CFIndex = long;
using CFTypeID = unsigned long;
using Boolean = unsigned char;
using CFStringEncoding = uint32_t;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// Type identifiers of the four kinds the dictionary holds. The real values are the system's own
// and only ever compared with what the *GetTypeID functions return, as here.
enum : CFTypeID { kDictionaryType = 18, kStringType = 7, kNumberType = 22, kArrayType = 19 };

// The integer CFNumberTypes: SInt8, SInt16, SInt32, SInt64, Char, Short, Int, Long, LongLong,
// CFIndex, NSInteger, with their sizes. Floating-point types are not needed here.
int integerTypeBytes(CFIndex type) {
    // Long, CFIndex and NSInteger count as 8 bytes, their size on 64-bit systems. Zero stands for
    // a type with no integer size here, which CFNumberGetValue refuses.
    switch (type) {
        case 1:
        case 7:
            return 1;
        case 2:
        case 8:
            return 2;
        case 3:
        case 9:
            return 4;
        case 4:
        case 10:
        case 11:
        case 14:
        case 15:
            return 8;
        default:
            return 0;
    }
}

// Holds a number as 64 bits whatever type a reader asks for later; the narrowing happens in
// CFNumberGetValue.
class NumberObject : public Object {
  public:
    explicit NumberObject(int64_t value) : value(value) {}
    std::string_view className() const override { return "NSNumber"; }
    bool receive(const Message&, Reply&) override { return false; }
    const int64_t value;
};

class PropertyArray : public Object {
  public:
    // Releases each item once, so code that pushes an object hands over its reference and must not
    // release it as well.
    ~PropertyArray() override {
        for (Object* o : items) o->release();
    }
    std::string_view className() const override { return "NSArray"; }
    bool receive(const Message&, Reply&) override { return false; }
    std::vector<Object*> items;  // owned
};

class PropertyDictionary : public Object {
  public:
    ~PropertyDictionary() override {
        for (auto& [key, value] : values) value->release();
    }
    std::string_view className() const override { return "NSDictionary"; }
    bool receive(const Message&, Reply&) override { return false; }
    // A key holds one value, so code that overwrites an entry must release the old value first, as
    // put in makeDictionary does.
    std::map<std::string, Object*, std::less<>> values;  // owned
};

// The pointer must have started as an Object*, because a cast from void* cannot adjust the address
// for a derived class. That is why the functions that return new objects convert them to Object*
// before they become a CFTypeRef.
Object* asObject(CFTypeRef ref, const char* function) {
    if (ref == nullptr) misuse(std::string(function) + " with NULL");
    return static_cast<Object*>(const_cast<void*>(ref));
}

// The key's name alone decides how its value is parsed: "HTTPSPort" is read as a number,
// "HTTPSProxy" stays a string even if it is all digits.
bool isNumberKey(std::string_view key) {
    return hasSuffix(key, "Enable") || hasSuffix(key, "Port") || key == "ExcludeSimpleHostnames" ||
           key == "FTPPassive";
}

// The dictionary the settings describe; entries that cannot be read are logged and left out.
PropertyDictionary* makeDictionary(const std::string& settings) {
    auto* dict = new PropertyDictionary;
    // Takes over the caller's reference to value. emplace changes nothing when the key exists, so
    // the old value is released and replaced here: "HTTPPort=1;HTTPPort=2" leaves 2.
    auto put = [&](const std::string& key, Object* value) {
        auto [it, fresh] = dict->values.emplace(key, value);
        if (!fresh) {
            it->second->release();
            it->second = value;
        }
    };
    // Blank items are dropped, so "a, ,b" gives two strings. An empty list still stores an array,
    // with no items.
    auto exceptions = [&](const std::string& list) {
        auto* array = new PropertyArray;
        size_t start = 0;
        // The bound includes list.size() so that the piece after the last comma is seen. For "a,b"
        // the pieces start at 0 and 2; the second sets comma to 3 and start to 4, which ends the
        // loop.
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            std::string one = trimSpace(list.substr(start, comma - start));
            if (!one.empty()) array->items.push_back(new StringObject(one));
            start = comma + 1;
        }
        put("ExceptionsList", array);
    };
    // The defaults stand in only for blank text. Any entry replaces them altogether:
    // "HTTPEnable=1" gives a dictionary without ExceptionsList or FTPPassive.
    if (trimSpace(settings).empty()) {
        exceptions("*.local,169.254/16");
        put("FTPPassive", new NumberObject(1));
        return dict;
    }
    size_t start = 0;
    while (start <= settings.size()) {
        size_t end = settings.find(';', start);
        if (end == std::string::npos) end = settings.size();
        const std::string entry = trimSpace(settings.substr(start, end - start));
        // Moves on before the checks below, since their continue statements would otherwise meet
        // the same entry again without end.
        start = end + 1;
        if (entry.empty()) continue;
        // The first "=" divides the entry, so a value may contain more of them. As the entry is
        // already trimmed, any position above 0 leaves a key that is not blank.
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) {
            logf("%s: \"%s\" is not Key=value; left out", kProxySettingVariable, entry.c_str());
            continue;
        }
        const std::string key = trimSpace(entry.substr(0, eq));
        const std::string value = trimSpace(entry.substr(eq + 1));
        if (key == "ExceptionsList") {
            exceptions(value);
        } else if (isNumberKey(key)) {
            char* stop = nullptr;
            const long long n = std::strtoll(value.c_str(), &stop, 10);
            // strtoll stops at the first character it cannot use, so "80x" leaves stop on "x" and
            // is dropped. An empty value needs its own test, because there stop points at the
            // final NUL too.
            if (value.empty() || *stop != '\0') {
                logf("%s: %s=%s is not a number; left out", kProxySettingVariable, key.c_str(),
                     value.c_str());
                continue;
            }
            put(key, new NumberObject(n));
        } else {
            put(key, new StringObject(value));
        }
    }
    return dict;
}

// ---- SystemConfiguration ----

CFTypeRef SCDynamicStoreCopyProxies(CFTypeRef /*store: NULL for the default session*/) {
    // The caller owns the dictionary returned and gives it up with CFRelease.
    const char* v = std::getenv(kProxySettingVariable);
    return static_cast<Object*>(makeDictionary(v ? v : ""));
}

// ---- CoreFoundation ----

CFTypeRef CFDictionaryGetValue(CFTypeRef dict, CFTypeRef key) {
    auto* d = dynamic_cast<PropertyDictionary*>(asObject(dict, "CFDictionaryGetValue"));
    auto* k = dynamic_cast<StringObject*>(asObject(key, "CFDictionaryGetValue"));
    if (d == nullptr) misuse("CFDictionaryGetValue: not a dictionary");
    // The dictionary's keys are all strings, so a key of another kind is simply not found, while a
    // wrong dictionary is misuse.
    if (k == nullptr) return nullptr;
    auto it = d->values.find(k->text());
    // The value is lent, not retained: it stays valid only while the dictionary holds it, and the
    // caller must not release it.
    return it == d->values.end() ? nullptr : it->second;
}

// The allocator is ignored. The new string belongs to the caller, who must release it.
CFTypeRef CFStringCreateWithCString(CFTypeRef, const char* text, CFStringEncoding encoding) {
    if (text == nullptr) misuse("CFStringCreateWithCString with a NULL string");
    if (encoding != kCFStringEncodingUTF8) misuse("CFStringCreateWithCString: only UTF-8 here");
    return static_cast<Object*>(new StringObject(text));
}

Boolean CFStringGetCString(CFTypeRef str, char* buffer, CFIndex size, CFStringEncoding encoding) {
    auto* s = dynamic_cast<StringObject*>(asObject(str, "CFStringGetCString"));
    if (s == nullptr) misuse("CFStringGetCString: not a string");
    if (encoding != kCFStringEncodingUTF8) misuse("CFStringGetCString: only UTF-8 here");
    // The text and its NUL must fit; otherwise the call fails.
    if (size <= 0 || static_cast<size_t>(size) <= s->text().size()) return 0;
    // The extra byte copies the NUL. "abc" therefore needs a size of at least 4; with 3 the check
    // above returns 0 and leaves the buffer untouched.
    std::memcpy(buffer, s->text().c_str(), s->text().size() + 1);
    return 1;
}

Boolean CFNumberGetValue(CFTypeRef number, CFIndex type, void* value) {
    auto* n = dynamic_cast<NumberObject*>(asObject(number, "CFNumberGetValue"));
    if (n == nullptr) misuse("CFNumberGetValue: not a number");
    const int bytes = integerTypeBytes(type);
    if (bytes == 0) misuse("CFNumberGetValue: only integer types here");
    const int64_t v = n->value;
    // The narrowed value is stored even when it does not fit, and only the result tells: 300 read
    // as one byte stores 44 and returns 0. Eight bytes hold any value exactly.
    bool exact = true;
    switch (bytes) {
        case 1:
            exact = v == static_cast<int8_t>(v);
            *static_cast<int8_t*>(value) = static_cast<int8_t>(v);
            break;
        case 2:
            exact = v == static_cast<int16_t>(v);
            *static_cast<int16_t*>(value) = static_cast<int16_t>(v);
            break;
        case 4:
            exact = v == static_cast<int32_t>(v);
            *static_cast<int32_t*>(value) = static_cast<int32_t>(v);
            break;
        default:
            *static_cast<int64_t*>(value) = v;
    }
    return exact ? 1 : 0;
}

CFIndex CFArrayGetCount(CFTypeRef array) {
    auto* a = dynamic_cast<PropertyArray*>(asObject(array, "CFArrayGetCount"));
    if (a == nullptr) misuse("CFArrayGetCount: not an array");
    return static_cast<CFIndex>(a->items.size());
}

CFTypeRef CFArrayGetValueAtIndex(CFTypeRef array, CFIndex index) {
    auto* a = dynamic_cast<PropertyArray*>(asObject(array, "CFArrayGetValueAtIndex"));
    if (a == nullptr) misuse("CFArrayGetValueAtIndex: not an array");
    // The sign is tested before the cast, which would turn -1 into a huge index. The item returned
    // is lent by the array, like a dictionary's value.
    if (index < 0 || static_cast<size_t>(index) >= a->items.size())
        misuse("CFArrayGetValueAtIndex: index out of bounds");
    return a->items[static_cast<size_t>(index)];
}

// The identifiers equal those of the GetTypeID functions below, so a caller can compare the two
// before it picks an accessor. The fallback 1 matches none of them.
CFTypeID CFGetTypeID(CFTypeRef object) {
    Object* o = asObject(object, "CFGetTypeID");
    if (dynamic_cast<PropertyDictionary*>(o)) return kDictionaryType;
    if (dynamic_cast<StringObject*>(o)) return kStringType;
    if (dynamic_cast<NumberObject*>(o)) return kNumberType;
    if (dynamic_cast<PropertyArray*>(o)) return kArrayType;
    return 1;  // some other type
}

CFTypeID CFStringGetTypeID() { return kStringType; }
CFTypeID CFNumberGetTypeID() { return kNumberType; }
CFTypeID CFArrayGetTypeID() { return kArrayType; }
CFTypeID CFDictionaryGetTypeID() { return kDictionaryType; }

// Gives back one reference. When the last one to a dictionary goes, its values are released too,
// so values lent from it must not be used afterwards.
void CFRelease(CFTypeRef object) { asObject(object, "CFRelease")->release(); }

// Function pointers do not convert to void* implicitly; the signature is lost here, and the caller
// has to restore it.
template <class F>
void* address(F* f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

void* coreFoundationSymbol(const char* name) {
    // Built at the first call and kept. The keys are views of string literals, which live as long
    // as the program.
    static const std::map<std::string_view, void*> kSymbols = {
        {"CFDictionaryGetValue", address(&CFDictionaryGetValue)},
        {"CFStringCreateWithCString", address(&CFStringCreateWithCString)},
        {"CFStringGetCString", address(&CFStringGetCString)},
        {"CFNumberGetValue", address(&CFNumberGetValue)},
        {"CFArrayGetCount", address(&CFArrayGetCount)},
        {"CFArrayGetValueAtIndex", address(&CFArrayGetValueAtIndex)},
        {"CFGetTypeID", address(&CFGetTypeID)},
        {"CFStringGetTypeID", address(&CFStringGetTypeID)},
        {"CFNumberGetTypeID", address(&CFNumberGetTypeID)},
        {"CFArrayGetTypeID", address(&CFArrayGetTypeID)},
        {"CFDictionaryGetTypeID", address(&CFDictionaryGetTypeID)},
        {"CFRelease", address(&CFRelease)},
    };
    // A null name is caught first, because a string_view cannot be made from a null pointer.
    auto it = name ? kSymbols.find(name) : kSymbols.end();
    return it == kSymbols.end() ? nullptr : it->second;
}

// Kept apart from CoreFoundation's table, so a name is found only through the lookup of its own
// framework.
void* systemConfigurationSymbol(const char* name) {
    if (name != nullptr && std::strcmp(name, "SCDynamicStoreCopyProxies") == 0)
        return address(&SCDynamicStoreCopyProxies);
    return nullptr;
}

}  // namespace ov::standin
