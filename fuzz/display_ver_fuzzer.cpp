// displayVer on any text: "dev" for an empty or "dev" version, otherwise the trimmed version
// with exactly one leading "v" (a present "v" or "V" is kept), and applying it twice changes
// nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "fuzz_check.h"
#include "render/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string out = ov::displayVer(in);
    const std::string trimmed = ov::trimSpace(in);

    FUZZ_CHECK(!out.empty(), "empty label");
    if (trimmed.empty() || trimmed == "dev") {
        FUZZ_CHECK(out == "dev", "\"%s\" gave \"%s\"", trimmed.c_str(), out.c_str());
    } else if (trimmed[0] == 'v' || trimmed[0] == 'V') {
        FUZZ_CHECK(out == trimmed, "\"%s\" gave \"%s\"", trimmed.c_str(), out.c_str());
    } else {
        FUZZ_CHECK(out == "v" + trimmed, "\"%s\" gave \"%s\"", trimmed.c_str(), out.c_str());
    }
    FUZZ_CHECK(ov::displayVer(out) == out, "not stable: \"%s\"", out.c_str());
    return 0;
}
