/*
 * Builds and parses icon containers purely in memory. The file and each entry open with the same 8
 * bytes, four characters and a length that counts those 8 bytes too. Encoding checks and sums all
 * entries before it writes the first byte; decoding steps from entry to entry by their lengths and
 * returns copies.
 */
#include "icns.h"

namespace ov {

namespace {

constexpr size_t kHeader = 8;  // type or magic, then a 32-bit big-endian length

void putBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}

uint32_t getBE32(std::string_view s, size_t at) {
    uint32_t v = 0;
    // Without the uint8_t cast, a byte of 0x80 or more would sign-extend where char is signed.
    // Callers make sure that four bytes follow at.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(s[at + i]);
    return v;
}

}  // namespace

Result<std::string> encodeIcns(const std::vector<IcnsEntry>& entries) {
    // Summed in 64 bits so the limit check sees the true total, which also bounds each entry's
    // length. One entry of 100 bytes gives 8 + 8 + 100 = 116.
    uint64_t total = kHeader;
    for (const IcnsEntry& e : entries) {
        if (e.type.size() != 4)
            return errorf("icns: entry type '%s' is not four characters", e.type.c_str());
        total += kHeader + e.data.size();
    }
    if (total > UINT32_MAX) return Error("icns: the icons add up to more than 4 GiB");
    std::string out = "icns";
    putBE32(out, uint32_t(total));
    for (const IcnsEntry& e : entries) {
        out += e.type;
        putBE32(out, uint32_t(kHeader + e.data.size()));
        out += e.data;
    }
    return out;
}

Result<std::vector<IcnsEntry>> decodeIcns(std::string_view file) {
    if (file.size() < kHeader || file.substr(0, 4) != "icns") return Error("icns: no icns header");
    if (getBE32(file, 4) != file.size()) {
        return errorf("icns: the header says %u bytes, the file has %zu", getBE32(file, 4),
                      file.size());
    }
    std::vector<IcnsEntry> out;
    for (size_t at = kHeader; at < file.size();) {
        if (file.size() - at < kHeader) return errorf("icns: entry header cut short at %zu", at);
        const uint32_t length = getBE32(file, at + 4);
        // A length below 8 can't cover its own header, and 0 would keep the loop at the same place
        // forever.
        if (length < kHeader || length > file.size() - at) {
            return errorf("icns: entry at %zu claims %u bytes", at, length);
        }
        out.push_back({std::string(file.substr(at, 4)),
                       std::string(file.substr(at + kHeader, length - kHeader))});
        at += length;
    }
    return out;
}

}  // namespace ov
