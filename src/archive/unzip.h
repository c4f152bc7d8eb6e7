// Zip extraction for downloaded archives. Archives come from the network and are untrusted:
// every entry name is checked, and entries that would land outside the target are passed over.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace ov {

// What unpacking makes of one entry, from its raw name and the maker system (high byte of
// version-made-by) and external attributes of its central-directory record.
struct EntryTarget {
    bool skip = false;  // passed over: the name would leave the target folder, or holds a NUL
    std::string path;   // cleaned, relative to the target folder ("" is the folder itself)
    bool dir = false;
    mode_t perm = 0;  // creation mode of a file, before the file-creation mask
};
EntryTarget entryTarget(const std::string& rawName, uint8_t madeBySystem, uint32_t externalAttrs);

// Unpacks the archive at archivePath into targetDir (which need not be empty; existing files
// are overwritten). Returns the first failure; entries written before it stay.
Error unzip(const std::string& archivePath, const std::string& targetDir);

// As unzip, but only the entries (by central-directory index) for which want is true.
Error unzipSelected(const std::string& archivePath, const std::string& targetDir,
                    const std::function<bool(uint64_t index)>& want);

// The sum of the archive's declared entry sizes (saturating): an upper bound on what unzip
// writes, since it holds every entry to its declared size.
Result<uint64_t> unpackedSize(const std::string& archivePath);

}  // namespace ov
