// The Apple icon container (.icns) a macOS app bundle names in its Info.plist: a big-endian
// file of typed entries, each a PNG here. Finder picks the entry that fits the size it shows;
// a Retina screen takes the "@2x" ones, which hold twice the pixels of their point size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ov {

// An entry type and the width and height in pixels of the PNG it holds.
struct IcnsSlot {
    std::string_view type;  // four characters
    int pixels;
};

// Every modern PNG entry: 16, 32, 64, 128, 256, 512 and 1024 pixels, and the @2x ones of the
// 16, 32, 128 and 256 point sizes.
inline constexpr IcnsSlot kIcnsSlots[] = {
    {"icp4", 16},   {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
    {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
};

struct IcnsEntry {
    std::string type;  // four characters
    std::string data;  // here a PNG file
};

// The file: "icns", its total length, then each entry as its type, its length (header
// included) and its data. Fails on a type that is not four characters.
Result<std::string> encodeIcns(const std::vector<IcnsEntry>& entries);
// The entries of such a file, in order; fails on a file whose lengths do not add up.
Result<std::vector<IcnsEntry>> decodeIcns(std::string_view file);

}  // namespace ov
