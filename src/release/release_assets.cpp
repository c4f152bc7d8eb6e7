/*
 * Looks up a release's assets by name and gathers them in one value for the later update steps.
 * resolveAssets builds the names from the archive names and fixed suffixes, and resolves each
 * match into its download target and parsed digest for the given token. An asset that is not
 * listed leaves its field empty rather than failing, so callers must test for it.
 */
#include "release/release_assets.h"

#include <cstdio>

#include "core/strings.h"

namespace ov {

namespace {

constexpr std::string_view kSha256Prefix = "sha256:";

std::optional<ReleaseAsset> resolveOne(const ghRelease& release, const std::string& name,
                                       const std::string& token) {
    const ghAsset* a = findAsset(&release, name);
    if (a == nullptr) return std::nullopt;
    return resolveAsset(*a, token);
}

std::optional<SignedAsset> resolveSigned(const ghRelease& release, const std::string& name,
                                         const std::string& token) {
    std::optional<ReleaseAsset> file = resolveOne(release, name, token);
    if (!file) return std::nullopt;
    // A missing signature does not drop the asset; it only leaves signature empty, for the caller
    // to judge.
    return SignedAsset{std::move(*file), resolveOne(release, name + kSignatureSuffix, token)};
}

}  // namespace

ReleaseAsset resolveAsset(const ghAsset& listed, const std::string& token) {
    return ReleaseAsset{listed, downloadTarget(listed, token), parseDigest(listed.Digest)};
}

Result<HttpRequest> assetRequest(const ReleaseAsset& asset, const std::string& token) {
    if (asset.from.url.empty()) return Error("no download url");
    return githubRequest(asset.from.url, token, asset.from.asset);
}

AssetNames assetNames(std::string_view os, std::string_view arch) {
    if (os == "darwin") {
        if (arch == "amd64") return {"orrin-vale-macos.zip", "orrin-vale-launcher-macos-amd64.zip"};
        return {"orrin-vale-macos.zip", "orrin-vale-launcher-macos-arm64.zip"};
    }
    // Each system other than "darwin" gets the Linux names, whatever the processor.
    return {"orrin-vale-linux.zip", "orrin-vale-launcher-linux.zip"};
}

std::string partAssetName(const std::string& archive, size_t n) {
    char suffix[32];
    // Three digits are a minimum, not a limit: part 7 gives ".007" and part 1000 gives ".1000".
    // The buffer has room for the longest 64-bit number.
    std::snprintf(suffix, sizeof suffix, ".%03zu", n);
    return archive + suffix;
}

std::string manifestAssetName(const std::string& archiveAsset) {
    return archiveAsset + kManifestSuffix;
}

// Accepts lower-case digits only, which suits parseDigest's output, already lower-cased.
bool ListedDigest::wellFormed() const {
    if (!sha256 || hex.size() != 64) return false;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Splits without checking the digits: "SHA256:AB12" gives sha256 true and hex "ab12", which
// wellFormed then refuses for its length. A digest without the prefix gives sha256 false.
ListedDigest parseDigest(std::string_view digest) {
    if (digest.size() < kSha256Prefix.size() ||
        toLowerASCII(digest.substr(0, kSha256Prefix.size())) != kSha256Prefix) {
        return {};
    }
    return {true, toLowerASCII(digest.substr(kSha256Prefix.size()))};
}

ReleaseAssets resolveAssets(const ghRelease& release, const std::string& token,
                            const AssetNames& names) {
    ReleaseAssets a;
    a.tag = release.TagName;
    a.names = names;
    a.game = resolveSigned(release, names.game, token);
    // Parts are listed as far as they run on without a gap; a missing part shows once the
    // manifest says how many there are.
    for (size_t n = 1; !a.game; ++n) {
        std::optional<SignedAsset> part =
            resolveSigned(release, partAssetName(names.game, n), token);
        if (!part) break;
        a.gameParts.push_back(std::move(*part));
    }
    a.manifest = resolveSigned(release, manifestAssetName(names.game), token);
    a.chunkIndex = resolveOne(release, names.game + kChunkIndexSuffix, token);
    a.launcher = resolveSigned(release, names.launcher, token);
    a.patchNotes = resolveOne(release, kPatchNotesAssetName, token);
    return a;
}

}  // namespace ov
