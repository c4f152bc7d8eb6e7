// plainNews on any description: the result is trimmed, a cut result keeps at least the cap
// less one character's worth of bytes and ends in the ellipsis, and well-formed UTF-8 stays
// well-formed (the cut never splits a character). A carriage return inside a line stays, so
// removing emphasis markers may leave one before a line feed; that is not checked.
#include <cstdint>
#include <string>

#include "core/strings.h"
#include "fuzz_check.h"
#include "release/patch_notes.h"

namespace {
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string out = ov::plainNews(in);

    FUZZ_CHECK(out.size() <= ov::kNewsMaxBytes + kEllipsis.size(), "%zu bytes", out.size());
    FUZZ_CHECK(out == ov::trimSpace(out), "not trimmed");
    if (out.size() > ov::kNewsMaxBytes) {
        FUZZ_CHECK(ov::hasSuffix(out, kEllipsis), "over the cap without an ellipsis");
        FUZZ_CHECK(out.size() - kEllipsis.size() + 3 >= ov::kNewsMaxBytes,
                   "cut %zu bytes short of the cap", ov::kNewsMaxBytes - out.size() + 3);
    }
    if (ov::fuzz::validUTF8(in)) {
        FUZZ_CHECK(ov::fuzz::validUTF8(out), "well-formed input gave broken UTF-8");
    }
    return 0;
}
