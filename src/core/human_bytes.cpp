#include "core/human_bytes.h"

#include <cinttypes>
#include <iterator>

#include "core/format.h"

namespace ov {
namespace {

// Divides until the value reads below one unit of the next scale once rounded to one decimal,
// so that 1,048,575 bytes read "1.0 MB" and never "1024.0 KB".
std::string scaledSize(uint64_t n, double base, const char* const (&units)[4]) {
    if (static_cast<double>(n) < base) return strformat("%" PRIu64 " B", n);
    double v = static_cast<double>(n) / base;
    size_t unit = 0;
    while (v >= base - 0.05 && unit + 1 < std::size(units)) {
        v /= base;
        ++unit;
    }
    return strformat("%.1f %s", v, units[unit]);
}

}  // namespace

std::string humanBytes(int64_t n) {
    if (n < 0) n = 0;
    if (n < 1024) return strformat("%lld B", static_cast<long long>(n));
    // No unit above MB: large downloads read as thousands of MB rather than switching scale.
    if (n < 1024 * 1024) return strformat("%.1f KB", static_cast<double>(n) / 1024.0);
    return strformat("%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
}

std::string binarySize(uint64_t n) { return scaledSize(n, 1024.0, {"KB", "MB", "GB", "TB"}); }

std::string decimalSize(uint64_t n) { return scaledSize(n, 1000.0, {"kB", "MB", "GB", "TB"}); }

std::string groupedCount(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace ov
