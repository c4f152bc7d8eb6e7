// Packing a release's assets in one go: the game archive of a folder with its file manifest,
// optionally the launcher archive, and optionally a minisign signature beside each of them.
// Asset names come from assetNames (install/game_update.h), the names the launcher looks for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "release/file_manifest.h"
#include "zip_writer.h"

namespace ov {

// Below the 2 GiB that release services refuse for one asset.
inline constexpr uint64_t kDefaultPartSize = 2'000'000'000;

// A byte count as given on the command line: digits, optionally followed by KB, MB, GB (powers of
// 1000) or KiB, MiB, GiB (powers of 1024); 0 when the text is none of these or the count is 0.
uint64_t parseByteCount(std::string_view text);

struct PackOptions {
    std::string gameDir;  // its content becomes the game archive's top level
    std::string outDir;   // made when missing
    std::string system;   // "macos" or "linux"
    std::string arch;     // macOS: "amd64" (default) or "arm64"; names the launcher asset
    // The launcher executable, or its app bundle (a folder NAME.app); empty: no launcher asset.
    std::string launcher;
    std::string signDir;  // holds minisign.key; empty: nothing is signed
    std::string tag;      // named in the signatures' trusted comments; may be empty
    // Shell patterns (fnmatch) over the archive's file names: files the game ships but the player
    // may edit. Each must match at least one file.
    std::vector<std::string> playerFiles;
    // A game archive bigger than this is written as consecutive parts of at most this size
    // ("<archive>.001", ".002", ...), which release services that cap an asset's size accept.
    uint64_t partSize = kDefaultPartSize;
    ZipWriterOptions zip;
};

struct PackedAsset {
    std::string name;  // the asset's file name in outDir
    uint64_t size = 0;
    std::string detail;  // what it holds, for people
};

// "macos" for a build on macOS, else "linux".
std::string defaultSystem();

// More assets than this make a release slow to install (a launcher sends a request for every
// part it reads) and near the cap release services put on a release's assets.
inline constexpr size_t kManyAssets = 300;
// The warning for a release of that many assets, naming a part size that keeps below it; ""
// when there are not too many.
std::string manyAssetsWarning(const std::vector<PackedAsset>& assets);

// Writes the assets; each lands under its final name only once it is complete, and an asset's
// old signature goes when the asset is written anew. Returns what was written, in order.
Result<std::vector<PackedAsset>> packRelease(const PackOptions& options);

// One entry of a folder to pack: files and folders below it (symbolic links followed, as zip -r
// does), named as the archive names them ("a/b" for a file, "a/" for a folder), in byte order
// of their names. Anything else (a device, a socket, a link that leads nowhere or back up to a
// folder it lies in) is an error.
struct TreeEntry {
    std::string name;
    std::string path;
    bool dir = false;
};
Result<std::vector<TreeEntry>> listTree(const std::string& dir);

// Checks, before anything is packed, that each player-file pattern matches at least one file of
// the tree, not every file, and not the game's executable as the launcher finds it on os
// ("darwin" or "linux"): a file the player owns is never repaired, so marking the executable
// would leave a damaged game unable to start for good.
Error checkPlayerFiles(const std::vector<TreeEntry>& tree, const std::vector<std::string>& patterns,
                       std::string_view os);

// Marks the manifest's files whose names match one of the patterns as the player's to edit.
Error markPlayerFiles(FileManifest& manifest, const std::vector<std::string>& patterns);

// Packs the folder's entries into a new archive at archivePath.
Result<std::vector<WrittenEntry>> packTree(const std::string& dir, const std::string& archivePath,
                                           const ZipWriterOptions& options = {});

}  // namespace ov
