// The assets of one release that the launcher uses, looked up by name once per release: every
// step (patch notes, game update, file manifest, signatures, launcher update) takes what it needs
// from this value instead of searching the release again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/target.h"
#include "release/github.h"

namespace ov {

struct AssetNames {
    std::string game;      // the game's zip
    std::string launcher;  // the launcher's zip
};

// The release assets meant for a build on the given operating system and processor, in the
// names kTargetOS and kTargetArch use.
AssetNames assetNames(std::string_view os = kTargetOS, std::string_view arch = kTargetArch);

inline constexpr const char* kPatchNotesAssetName = "patchnotes.json";
inline constexpr const char* kManifestSuffix = ".files.json";
inline constexpr const char* kSignatureSuffix = ".minisig";
inline constexpr const char* kChunkIndexSuffix = ".chunks";

// The file manifest's asset name for an archive asset name.
std::string manifestAssetName(const std::string& archiveAsset);

// The asset name of an archive's part number n (from 1): "<archive>.001", "<archive>.002", ...
std::string partAssetName(const std::string& archive, size_t n);

// A digest as the release lists it: "sha256:<hex>", the prefix in any case. Only SHA-256 digests
// are ours; older assets list none.
struct ListedDigest {
    bool sha256 = false;  // the listed digest is a SHA-256 one
    std::string hex;      // what follows the prefix, lower-cased; "" when not sha256
    // A SHA-256 digest of exactly 64 hex digits.
    bool wellFormed() const;
};
ListedDigest parseDigest(std::string_view digest);

// One asset as the steps use it.
struct ReleaseAsset {
    ghAsset listed;       // as the release lists it
    DownloadTarget from;  // where it is fetched from with the token it was resolved for
    ListedDigest digest;
};

// An asset and, when the release carries one, the publisher's signature beside it
// ("<name>.minisig").
struct SignedAsset {
    ReleaseAsset file;
    std::optional<ReleaseAsset> signature;
};

struct ReleaseAssets {
    std::string tag;                  // the release's tag, as listed
    AssetNames names;                 // the names looked for
    std::optional<SignedAsset> game;  // the game archive, when published whole
    // The game archive's parts in order, when it is published in parts instead: the release
    // lists "<game>.001" and no "<game>". Only a trusted manifest says how many there are and
    // what each holds (release/archive_parts.h).
    std::vector<SignedAsset> gameParts;
    std::optional<SignedAsset> manifest;     // the game archive's file manifest
    std::optional<ReleaseAsset> chunkIndex;  // the manifest's chunk lists (release/chunk_index.h)
    std::optional<SignedAsset> launcher;     // the launcher archive
    std::optional<ReleaseAsset> patchNotes;
};

// One asset as listed, resolved for requests made with token.
ReleaseAsset resolveAsset(const ghAsset& listed, const std::string& token);

// The request that fetches the asset's content, with the release service's headers for token
// (the one the asset was resolved for); "no download url" when the release gives no address.
Result<HttpRequest> assetRequest(const ReleaseAsset& asset, const std::string& token);

// The assets of release that the launcher uses, for requests made with token (an asset is
// fetched through its API address only with a token): for each name the first asset of exactly
// that name.
ReleaseAssets resolveAssets(const ghRelease& release, const std::string& token,
                            const AssetNames& names = assetNames());

}  // namespace ov
