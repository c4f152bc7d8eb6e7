// Font and picture files compiled into the executable; nothing is read from disk at run time.
#pragma once

#include <cstdint>
#include <span>

namespace ov::embedded {

std::span<const uint8_t> cinzelBold();
std::span<const uint8_t> notoSansRegular();
std::span<const uint8_t> notoSansBold();
// 1254 x 1254 8-bit RGB PNG: the key art of the left panel.
std::span<const uint8_t> keyArt();
// 512 x 512 8-bit RGBA PNG: the emblem beside the version labels.
std::span<const uint8_t> emblem();

}  // namespace ov::embedded
