// The file manifest a release publishes beside a game archive ("<archive>.files.json"): the
// archive's own size and SHA-256, and for every entry of its central directory, in order, the
// entry's raw name, uncompressed size, CRC-32, the SHA-256 of its content and the permission
// bits unpacking gives it. It lets an update fetch only the entries that changed and still check
// every byte it installs.
//
// A manifest is trusted only when the release lists its digest and the digest matches, and when
// its archive_sha256 equals the digest the release lists for the archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "release/asset_signature.h"
#include "release/github.h"

namespace ov {

// Cap on a manifest's text (a release of a million files stays well within it).
inline constexpr size_t kMaxManifestBytes = 256ull << 20;
inline constexpr int kManifestFormat = 1;
inline constexpr const char* kManifestSuffix = ".files.json";

struct ManifestEntry {
    std::string name;   // raw entry name
    uint64_t size = 0;  // uncompressed
    uint32_t crc32 = 0;
    std::string sha256;  // lower-case hex; empty for folders
    uint32_t mode = 0;   // permission bits before the file-creation mask
};

struct FileManifest {
    int format = kManifestFormat;
    std::string archive;
    uint64_t archiveSize = 0;
    std::string archiveSha256;  // lower-case hex
    std::vector<ManifestEntry> entries;
};

// Decodes and checks a manifest: known keys with the right types, hex digests of the right
// length; unknown keys are ignored.
Result<FileManifest> decodeManifest(std::string_view json);
std::string encodeManifest(const FileManifest& m);

// The manifest's asset name for an archive asset name.
std::string manifestAssetName(const std::string& archiveAsset);

// The lower-case hex of a "sha256:<hex>" digest as the release lists it; "" for none or another
// algorithm.
std::string sha256OfDigest(const std::string& digest);

// Fetches the manifest the release publishes for the archive asset and checks that the release
// vouches for it (see above), and with a release key that the publisher signed it. Any failure
// means the manifest is not to be used.
Result<FileManifest> fetchTrustedManifest(const ghRelease& release, const ghAsset& archive,
                                          const std::string& token,
                                          const ReleaseSignatures& signatures);

}  // namespace ov
