#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "startup/environment.h"

namespace ov {

std::string reportedExecutablePath() {
    // The path the executable was started by: links are not resolved, and it may be relative.
    uint32_t size = 1024;
    std::vector<char> buf(size);
    if (::_NSGetExecutablePath(buf.data(), &size) != 0) {
        buf.resize(size);  // too small: size now holds the length needed
        if (::_NSGetExecutablePath(buf.data(), &size) != 0) return "";
    }
    return buf.data();
}

}  // namespace ov
