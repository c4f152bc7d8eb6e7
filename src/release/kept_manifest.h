// The trusted file manifest of the release last checked, kept in the launcher's root folder, so
// that a start whose release has not changed checks the installed game without a download: for a
// large game the manifest runs to megabytes.
//
// The file is the player's and untrusted like any download: it is used only when the release
// still lists exactly these bytes (the manifest asset's SHA-256 digest, checked again on the
// bytes themselves) and they were accepted with the release key this launcher was built with.
// Anything else (a missing, damaged or foreign file, a changed asset, another key) fetches the
// manifest again and replaces the file.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "release/asset_signature.h"
#include "release/file_manifest.h"
#include "release/release_assets.h"
#include "rootdir/root_names.h"

namespace ov {

// Cap on the kept file: a manifest at its cap and its small envelope, escaped.
inline constexpr size_t kMaxKeptManifestBytes = 2 * kMaxManifestBytes;

// The release's trusted manifest: the one kept at keptPath when it is still the release's, else
// fetched (fetchTrustedManifest) and kept there. A manifest that cannot be kept only costs a
// download at the next start.
Result<FileManifest> keptOrFetchedManifest(const ReleaseAssets& assets, const std::string& token,
                                           const ReleaseSignatures& signatures,
                                           const std::string& keptPath);

// The kept manifest's file in a launcher root folder.
std::string keptManifestPath(std::string_view root);

}  // namespace ov
