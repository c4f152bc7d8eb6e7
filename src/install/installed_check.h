// Whether the installed game still is the release it claims to be: every file the release's
// manifest names present, with its size, permission bits and SHA-256. Meant for every start, so
// it reads only what it must: a file whose size and modification time match the digest cache
// is taken at the cached digest; only the others are read and hashed.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "install/game_files.h"
#include "release/file_manifest.h"

namespace ov {

struct InstalledState {
    size_t damaged = 0;     // files missing or with other content
    size_t modesFixed = 0;  // files whose only difference was their permission bits
};

// Counts the manifest's files that are missing or differ in dir. A file whose only difference
// is its permission bits is no damage: its bits are set back here (where the file system keeps
// none, that is left as it is). A file the player may edit counts only when missing. Digests
// are taken from cache, the digest cache as read from cachePath; those read on the way go into
// it and are saved there, so the next check reads them no more. Files the manifest does not name
// are not looked at.
Result<InstalledState> checkInstalled(const std::string& dir, const FileManifest& manifest,
                                      HashCache& cache, const std::string& cachePath);

}  // namespace ov
