// Updating the installed game by fetching only the archive entries that changed, with byte-range
// requests against the release's unchanged game archive. What it installs is checked against the
// release's file manifest (release/file_manifest.h): the archive's central directory must agree
// with it, and every file of the new tree must have the SHA-256 it lists before the new tree
// replaces the installed one. Any failure leaves the installed game as it was; the caller then
// downloads the whole archive.
#pragma once

#include <string>

#include "core/error.h"
#include "release/download.h"
#include "release/file_manifest.h"
#include "release/github.h"

namespace ov {

struct PartialUpdate {
    std::string dir;        // the game folder
    std::string cachePath;  // the digest cache (game_files.h)
    // The root's downloads folder, which holds the fetched ranges while the update runs; "" puts
    // them in the system's temporary folder.
    std::string downloadsDir;
    std::string fromTag, toTag;
    const ghAsset* archive = nullptr;
    FileManifest manifest;  // trusted for this archive
    std::string token;
    ProgressFunc progress;  // bytes fetched against the bytes the update needs; may be empty
};

// Brings job.dir to the manifest's content. *planLogged tells whether the plan line
// ("Updating game a → b: n of m files changed, ...") went to the log.
Error updateChangedFiles(const PartialUpdate& job, bool* planLogged);

}  // namespace ov
