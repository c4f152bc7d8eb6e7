// Byte counts as the download labels show them.
#pragma once

#include <cstdint>
#include <string>

namespace ov {

// "%d B" below 1 KiB, "%.1f KB" below 1 MiB, else "%.1f MB"; a negative count reads as 0 B.
std::string humanBytes(int64_t n);

}  // namespace ov
