// Signature files come from the release service and are untrusted: parseMinisignSignature and
// parseMinisignKey on any bytes must fail cleanly or read exactly what the text spells (strict
// base64 has one spelling per value, so encoding the result again gives the input's lines).
// Nothing the fuzzer makes can pass for a signature by a key whose secret half nobody kept.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/minisign.h"
#include "fuzz_check.h"

namespace {

// The public half of a key pair whose secret half was thrown away.
constexpr std::string_view kLostKey = "RWQhP4FUnR2QbsUyE69BBgAegkw3PaIqEMC6NryDVOmfsXLPnUkKHLvd";

template <size_t N>
std::string base64(std::string_view prefix, const std::array<uint8_t, N>& a,
                   const uint8_t* more = nullptr, size_t moreN = 0) {
    std::string bytes(prefix);
    bytes.append(a.begin(), a.end());
    if (more) bytes.append(reinterpret_cast<const char*>(more), moreN);
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? abc[v & 63] : '=';
    }
    return out;
}

bool hasLine(std::string_view text, const std::string& line) {
    for (size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
        bool starts = at == 0 || text[at - 1] == '\n';
        size_t end = at + line.size();
        bool ends = end == text.size() || text[end] == '\n' || text[end] == '\r';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    static const ov::MinisignKey lostKey = *ov::parseMinisignKey(kLostKey);

    ov::Result<ov::MinisignSignature> sig = ov::parseMinisignSignature(in);
    if (!sig.ok()) {
        FUZZ_CHECK(!sig.error().message().empty(), "failure without a message");
    } else {
        FUZZ_CHECK(size <= ov::kMaxMinisigBytes, "%zu bytes accepted", size);
        FUZZ_CHECK(sig->trustedComment.find('\n') == std::string::npos, "line feed in comment");
        const char* alg = sig->algorithm == ov::MinisignAlgorithm::Prehashed ? "ED" : "Ed";
        FUZZ_CHECK(hasLine(in, base64(alg, sig->keyId, sig->signature.data(), 64)),
                   "signature line read as something else");
        FUZZ_CHECK(hasLine(in, base64("", sig->globalSignature)),
                   "global signature read as something else");
        FUZZ_CHECK(ov::verifyMinisign(*sig, lostKey, in), "a made-up signature verified");
    }

    ov::Result<ov::MinisignKey> key = ov::parseMinisignKey(in);
    if (key.ok()) {
        // Blanks around the key line do not count, so it need not stand alone on its line.
        FUZZ_CHECK(in.find(base64("Ed", key->id, key->publicKey.data(), 32)) != in.npos,
                   "key read as something else");
    }
    return 0;
}
