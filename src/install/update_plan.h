// Deciding what a partial game update must fetch: the archive's central directory checked
// against the release's file manifest, each entry compared with the installed file, and the
// changed entries' byte spans merged into few requests. Nothing here touches the network.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_directory.h"
#include "core/error.h"
#include "release/file_manifest.h"

namespace ov {

// Byte spans closer together than this may be fetched with one request, gap included: a few
// wasted bytes cost less than another request.
inline constexpr uint64_t kRangeMergeGap = 1 << 20;
// But the gaps fetched that way stay within this share of the wanted bytes, so players on
// metered connections do not pay for many unchanged files to save a few requests.
inline constexpr uint64_t kRangeWasteDivisor = 8;

// One manifest entry as unpacking installs it.
struct FileTarget {
    size_t index = 0;  // in the archive's central directory and the manifest
    std::string path;  // relative to the game folder, cleaned
    bool dir = false;
    mode_t perm = 0;  // before the file-creation mask
    uint64_t size = 0;
    std::string sha256;
    bool playerFile = false;  // shipped, but the player may edit it
};

// Checks that the directory and the manifest describe the same entries in the same order (raw
// names, sizes and CRC-32), that the manifest's modes are those unpacking gives, that every file
// has a digest, and that no two entries land on the same path. Returns the entries that unpacking
// installs (passed-over names left out).
Result<std::vector<FileTarget>> matchDirectory(const FileManifest& manifest,
                                               const std::vector<ZipDirEntry>& dir);

// The entries the manifest names as unpacking installs them, from the manifest alone: its modes
// stand for the archive's (matchDirectory holds them to that when the directory is at hand), and
// an entry without a digest is a folder.
Result<std::vector<FileTarget>> manifestTargets(const FileManifest& manifest);

// The target findGameBinaryFor (install/locate.h) would find once the targets are unpacked with
// the file-creation mask umask, for the named operating system; none when it would find none.
std::optional<size_t> gameExecutableTarget(const std::vector<FileTarget>& targets,
                                           std::string_view os, mode_t umask);

// Takes the player-file mark off what no release may hand to the player: the game's executable
// (a player's copy is never repaired, so a damaged one would keep the game from starting at
// every start) and the version marker, which the launcher writes. matchDirectory and
// manifestTargets do this for the running system.
void unmarkLauncherOwned(std::vector<FileTarget>& targets, std::string_view os, mode_t umask);

// What is installed at a target's path, as far as the comparison needs it.
struct InstalledFile {
    bool regular = false;
    uint64_t size = 0;
    mode_t perm = 0;  // permission bits as installed (after the creation mask)
};

struct UpdatePlan {
    std::vector<size_t> unchanged;  // indices into the targets (files only)
    std::vector<size_t> changed;    // files that are new or differ
    // Of the unchanged files, those whose permission bits differ: setting them back is enough.
    std::vector<size_t> modeOnly;
    uint64_t changedBytes = 0;  // uncompressed size of the changed files
    uint64_t totalBytes = 0;    // of all files
    size_t files = 0;
};

// A file is unchanged when an installed regular file has its size and its SHA-256; hashOf is
// asked only when the size agrees. An unchanged file whose permission bits are not the
// manifest's (less umask) is also listed in modeOnly. Folders are always made afresh, and
// targets passOver accepts are left out of the plan.
using InstalledLookup = std::function<const InstalledFile*(const std::string& path)>;
using HashLookup = std::function<Result<std::string>(const std::string& path)>;
using TargetFilter = std::function<bool(const FileTarget&)>;
Result<UpdatePlan> planUpdate(const std::vector<FileTarget>& targets, mode_t umask,
                              const InstalledLookup& installed, const HashLookup& hashOf,
                              const TargetFilter& passOver = {});

// Sorts the spans and joins those that touch or overlap. Then it joins neighbours less than maxGap
// apart, the closest first, as long as the gaps joined add up to at most wasteBudget bytes
// (by default an eighth of the wanted bytes).
std::vector<ByteRange> mergeRanges(std::vector<ByteRange> spans, uint64_t maxGap = kRangeMergeGap,
                                   int64_t wasteBudget = -1);

}  // namespace ov
