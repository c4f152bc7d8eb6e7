#include "core/human_bytes.h"

#include "core/format.h"

namespace ov {

std::string humanBytes(int64_t n) {
    if (n < 0) n = 0;
    if (n < 1024) return strformat("%lld B", static_cast<long long>(n));
    // No unit above MB: large downloads read as thousands of MB rather than switching scale.
    if (n < 1024 * 1024) return strformat("%.1f KB", static_cast<double>(n) / 1024.0);
    return strformat("%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
}

}  // namespace ov
