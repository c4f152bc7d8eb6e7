// A second reading of a zip archive's central directory (see zip_directory.h), for what libzip
// does not show: libzip turns a NUL byte inside an entry name into a blank, so a name that is
// really "a\0b" cannot be told from "a b" through its interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace ov {

// For each of the archive's count central-directory records, in order, whether its raw name holds
// a NUL byte. Fails with "zip: not a valid zip file" (and a reason) when the directory cannot be
// read or does not hold count entries. fd is read with pread only; its offset is not moved.
Result<std::vector<bool>> namesWithNul(int fd, uint64_t count);

}  // namespace ov
