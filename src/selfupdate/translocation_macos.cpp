// macOS's own answer to whether a bundle runs translocated: SecTranslocateIsTranslocatedURL of
// the Security framework (macOS 10.12 on). The frameworks are opened at run time, as everywhere
// in the launcher, so it links against libSystem only; without them the path alone tells.
#include <dlfcn.h>

#include <cstdint>

#include "selfupdate/app_bundle.h"

namespace ov {
namespace {

using CFTypeRef = const void*;
using CFURLRef = const void*;
using CFAllocatorRef = const void*;
using Boolean = unsigned char;
using CFIndex = long;

using URLFromPath = CFURLRef (*)(CFAllocatorRef, const uint8_t*, CFIndex, Boolean);
using Release = void (*)(CFTypeRef);
using IsTranslocated = Boolean (*)(CFURLRef, bool*, void* /* CFErrorRef* */);

void* openFramework(const char* path) { return ::dlopen(path, RTLD_LAZY | RTLD_LOCAL); }

}  // namespace

bool systemSaysTranslocated(const std::string& bundle) {
    static void* cf =
        openFramework("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation");
    static void* security = openFramework("/System/Library/Frameworks/Security.framework/Security");
    if (cf == nullptr || security == nullptr) return false;
    auto urlFromPath =
        reinterpret_cast<URLFromPath>(::dlsym(cf, "CFURLCreateFromFileSystemRepresentation"));
    auto release = reinterpret_cast<Release>(::dlsym(cf, "CFRelease"));
    auto isTranslocated =
        reinterpret_cast<IsTranslocated>(::dlsym(security, "SecTranslocateIsTranslocatedURL"));
    if (urlFromPath == nullptr || release == nullptr || isTranslocated == nullptr) return false;
    CFURLRef url = urlFromPath(nullptr, reinterpret_cast<const uint8_t*>(bundle.data()),
                               static_cast<CFIndex>(bundle.size()), 1);
    if (url == nullptr) return false;
    bool translocated = false;
    const bool answered = isTranslocated(url, &translocated, nullptr) != 0;
    release(url);
    return answered && translocated;
}

}  // namespace ov
