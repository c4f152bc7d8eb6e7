// Zip extraction for downloaded archives. Archives come from the network and are untrusted:
// every entry name is checked, and entries that would land outside the target are passed over.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace ov {

// Unpacks the archive at archivePath into targetDir (which need not be empty; existing files
// are overwritten). Returns the first failure; entries written before it stay.
Error unzip(const std::string& archivePath, const std::string& targetDir);

// The sum of the archive's declared entry sizes (saturating): an upper bound on what unzip
// writes, since it holds every entry to its declared size.
Result<uint64_t> unpackedSize(const std::string& archivePath);

}  // namespace ov
