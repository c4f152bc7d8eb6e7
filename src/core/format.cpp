#include "core/format.h"

#include <cstdio>

namespace ov {

std::string vstrformat(const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string strformat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = vstrformat(format, ap);
    va_end(ap);
    return s;
}

}  // namespace ov
