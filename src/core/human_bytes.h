// Byte counts and sizes as people read them: the download labels, the disk-space message and the
// partial update's plan line.
#pragma once

#include <cstdint>
#include <string>

namespace ov {

// "%d B" below 1 KiB, "%.1f KB" below 1 MiB, else "%.1f MB"; a negative count reads as 0 B.
std::string humanBytes(int64_t n);

// "%d B", then KB, MB, GB and TB with one decimal, 1024 based ("4.2 GB").
std::string binarySize(uint64_t n);

// "%d B", then kB, MB, GB and TB with one decimal, 1000 based ("48.2 MB").
std::string decimalSize(uint64_t n);

// Grouped by thousands: "3,812".
std::string groupedCount(uint64_t n);

}  // namespace ov
