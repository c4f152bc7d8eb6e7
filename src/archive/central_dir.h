// A second, minimal reading of a zip archive's central directory, for what libzip does not
// show: libzip turns a NUL byte inside an entry name into a blank, so a name that is really
// "a\0b" cannot be told from "a b" through its interface. The archive is untrusted; every
// length read from it is checked against the bytes actually there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace ov {

// The largest central directory read; far beyond any real game's (about 100 bytes per entry).
inline constexpr uint64_t kMaxCentralDirBytes = 64ull << 20;

// For each of the archive's count central-directory records, in order, whether its raw name holds
// a NUL byte. Fails with "zip: not a valid zip file" when no directory of count whole records is
// found. fd is read with pread only; its offset is not moved.
Result<std::vector<bool>> namesWithNul(int fd, uint64_t count);

}  // namespace ov
