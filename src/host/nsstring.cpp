// NSString conversions, written only in terms of message sends so that they are the same on
// every platform.
#include <cstring>
#include <string>

#include "host/objc_bridge.h"

namespace ov::objc {

id nsString(std::string_view text) {
    std::string cstr(text);  // c_str() adds the terminating NUL
    return sendID(getClass("NSString"), selector("stringWithUTF8String:"), cstr.c_str());
}

std::string nsstringText(id str) {
    if (str == nil) return {};
    const char* p = reinterpret_cast<const char*>(sendWord(str, selector("UTF8String")));
    if (p == nullptr) return {};
    return std::string(p, strnlen(p, kMaxNSStringText));
}

}  // namespace ov::objc
