// Whether the installed game still is the release it claims to be: every file the release's
// manifest names present, with its size, permission bits and SHA-256. Meant for every start, so
// it reads only what it must: a file whose size and modification time match the digest cache
// is taken at the cached digest; only the others are read and hashed.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "release/file_manifest.h"

namespace ov {

// The count of the manifest's files that are missing or differ in dir. The digests read on the
// way go into the cache at cachePath, so the next check reads them no more. Files the manifest
// does not name are not looked at.
Result<size_t> countDamagedFiles(const std::string& dir, const std::string& cachePath,
                                 const FileManifest& manifest);

}  // namespace ov
