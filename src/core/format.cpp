/*
 * Formats text into strings of exactly the needed length, and words durations on top of that.
 */
#include "core/format.h"

#include <cstdio>

namespace ov {

std::string vstrformat(const char* format, va_list ap) {
    // The measuring pass uses up its va_list, so it gets a copy and ap stays fresh for the second
    // pass.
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

std::string durationWords(std::chrono::milliseconds d) {
    const long long ms = d.count();
    // Only whole minutes are given as minutes: 120000 ms is "2 minutes", 90000 ms "90 seconds",
    // 1500 ms "1.5 seconds".
    if (ms >= 60000 && ms % 60000 == 0) {
        const long long m = ms / 60000;
        return strformat("%lld minute%s", m, m == 1 ? "" : "s");
    }
    if (ms % 1000 == 0) {
        const long long s = ms / 1000;
        return strformat("%lld second%s", s, s == 1 ? "" : "s");
    }
    return strformat("%g seconds", static_cast<double>(ms) / 1000.0);
}

}  // namespace ov
