#include "release/kept_manifest.h"

#include <unistd.h>

#include <optional>

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/try.h"
#include "release/json_fields.h"

namespace ov {

namespace {

constexpr int kKeptFormat = 1;

// What the kept file holds besides the manifest's own bytes.
struct Kept {
    int format = 0;
    std::string digest;           // the manifest asset's digest as the release listed it
    std::string signedBy;         // the release key it was checked with; "" for none
    std::string signatureDigest;  // the signature asset's digest as the release listed it
    std::string text;             // the manifest's bytes as fetched
};

Result<Kept> decodeKept(std::string_view text) {
    json::Value v = TRY(json::parseFirst(text));
    Kept k;
    TRY(json::decodeObject(
        v, "kept manifest",
        {
            {"format",
             [&k](const json::Value& x) -> Error {
                 int64_t n = 0;
                 TRY(json::decodeInt64(x, "format", &n));
                 k.format = n == kKeptFormat ? kKeptFormat : 0;
                 return {};
             }},
            {"digest",
             [&k](const json::Value& x) { return json::decodeString(x, "digest", &k.digest); }},
            {"signed_by",
             [&k](const json::Value& x) {
                 return json::decodeString(x, "signed_by", &k.signedBy);
             }},
            {"signature_digest",
             [&k](const json::Value& x) {
                 return json::decodeString(x, "signature_digest", &k.signatureDigest);
             }},
            {"manifest",
             [&k](const json::Value& x) { return json::decodeString(x, "manifest", &k.text); }},
        }));
    return k;
}

// The kept manifest, when it is still the release's and was accepted with this launcher's key.
Result<FileManifest> usableKept(const ReleaseAssets& assets, const ReleaseSignatures& signatures,
                                const std::string& path) {
    std::optional<std::string> file = readRegularCapped(path, kMaxKeptManifestBytes);
    if (!file) return Error("no kept manifest");
    const Kept k = TRY(decodeKept(*file));
    if (k.format != kKeptFormat) return Error("kept manifest of another format");
    if (!assets.manifest || parseDigest(k.digest).hex != assets.manifest->file.digest.hex)
        return Error("the release lists another manifest");
    if (k.signedBy != signatures.keyIdText())
        return Error("kept manifest checked with another key");
    // With a key, the release must still carry the very signature the kept bytes were checked
    // against: a release that drops or replaces it gets its manifest fetched and checked again,
    // and refused there when it is unsigned.
    if (signatures.enabled() && (!assets.manifest->signature || k.signatureDigest.empty() ||
                                 assets.manifest->signature->listed.Digest != k.signatureDigest))
        return Error("the release lists another signature for its manifest");
    // The digest is checked again on the bytes: the file proves itself, whatever its envelope says.
    return listedManifest(assets, k.text);
}

}  // namespace

std::string keptManifestPath(std::string_view root) { return joinPath(root, kGameManifestName); }

Result<FileManifest> keptOrFetchedManifest(const ReleaseAssets& assets, const std::string& token,
                                           const ReleaseSignatures& signatures,
                                           const std::string& keptPath) {
    if (Result<FileManifest> kept = usableKept(assets, signatures, keptPath)) return kept;
    std::string text;
    FileManifest m = TRY(fetchTrustedManifest(assets, token, signatures, &text));
    const json::Value envelope = {
        {"format", kKeptFormat},
        {"digest", assets.manifest->file.listed.Digest},
        {"signed_by", signatures.keyIdText()},
        {"signature_digest",
         assets.manifest->signature ? assets.manifest->signature->listed.Digest : std::string()},
        {"manifest", std::move(text)}};
    // A manifest that decoded is UTF-8 already; were it not, the replaced bytes would fail the
    // digest at the next start and the manifest be fetched again.
    const std::string out =
        envelope.dump(-1, ' ', false, json::Value::error_handler_t::replace) + "\n";
    if (writeFileAtomic(keptPath, out, 0644)) (void)::unlink(keptPath.c_str());
    return m;
}

}  // namespace ov
