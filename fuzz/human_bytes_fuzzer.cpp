// humanBytes on any 64-bit count: the label must parse back to a number close to the count in
// the unit it names, and the unit must be the one its range calls for.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/human_bytes.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int64_t n = 0;
    std::memcpy(&n, data, size < sizeof n ? size : sizeof n);
    const std::string s = ov::humanBytes(n);
    const int64_t shown = n < 0 ? 0 : n;

    const size_t blank = s.find(' ');
    FUZZ_CHECK(blank != std::string::npos && blank > 0, "no unit in \"%s\"", s.c_str());
    const std::string number = s.substr(0, blank), unit = s.substr(blank + 1);
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    FUZZ_CHECK(end && *end == '\0', "\"%s\" does not start with a number", s.c_str());

    if (shown < 1024) {
        FUZZ_CHECK(s == std::to_string(shown) + " B", "%lld gave \"%s\"", (long long)n, s.c_str());
        return 0;
    }
    const bool kb = shown < 1024 * 1024;
    FUZZ_CHECK(unit == (kb ? "KB" : "MB"), "%lld gave \"%s\"", (long long)n, s.c_str());
    FUZZ_CHECK(number.size() >= 3 && number[number.size() - 2] == '.',
               "\"%s\" lacks its one decimal", s.c_str());
    const double exact = double(shown) / (kb ? 1024.0 : 1024.0 * 1024.0);
    // One decimal, rounded: within half a tenth, plus the double's own precision.
    FUZZ_CHECK(std::fabs(v - exact) <= 0.05 + exact * 1e-12, "%lld gave \"%s\"", (long long)n,
               s.c_str());
    return 0;
}
