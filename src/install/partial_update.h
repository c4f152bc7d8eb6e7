// Updating the installed game by fetching only the archive entries that changed, with byte-range
// requests against the release's unchanged game archive. What it installs is checked against the
// release's file manifest (release/file_manifest.h): the archive's central directory must agree
// with it, and every file of the new tree must have the SHA-256 it lists before the new tree
// replaces the installed one. Any failure leaves the installed game as it was; the caller then
// downloads the whole archive. The same way repairs an installed release whose files were
// deleted or damaged.
#pragma once

#include <string>

#include "core/error.h"
#include "release/download.h"
#include "release/file_manifest.h"
#include "release/github.h"
#include "release/release_assets.h"

namespace ov {

struct PartialUpdate {
    std::string dir;        // the game folder
    std::string cachePath;  // the digest cache (game_files.h)
    // The root's downloads folder, which holds the fetched ranges while the update runs; "" puts
    // them in the system's temporary folder.
    std::string downloadsDir;
    std::string fromTag, toTag;
    const ReleaseAsset* archive = nullptr;
    FileManifest manifest;  // trusted for this archive
    std::string token;
    ProgressFunc progress;  // bytes fetched against the bytes the update needs; may be empty
    // The installed game is this very release, only damaged: its files are all the release's.
    bool repair = false;
};

struct PartialOutcome {
    // Whether the plan line ("Updating game a → b: n of m files changed, ...", or for a repair
    // "Repairing game a: n of m files missing or damaged, ...") went to the log.
    bool planLogged = false;
    size_t changed = 0;      // files fetched and written anew
    size_t playerFiles = 0;  // files of the player's own carried into the new tree
};

// Brings job.dir to the manifest's content, keeping the files of the player's own (see
// player_files.h), and records the installed files in the digest cache.
Error updateChangedFiles(const PartialUpdate& job, PartialOutcome* out);

}  // namespace ov
