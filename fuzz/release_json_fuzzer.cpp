// The release service's answers are untrusted: decodeRelease and decodeAsset on any bytes must
// fail cleanly or give a record that, written back as JSON, decodes to the same record.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "release/github.h"

namespace {

using nlohmann::json;

// An empty digest is written as null rather than "", so the round trip also needs the decoder to
// read null back as an empty digest.
json assetJSON(const ov::ghAsset& a) {
    return {{"name", a.Name},
            {"url", a.URL},
            {"browser_download_url", a.BrowserDownloadURL},
            {"digest", a.Digest.empty() ? json(nullptr) : json(a.Digest)}};
}

bool sameAsset(const ov::ghAsset& a, const ov::ghAsset& b) {
    return a.Name == b.Name && a.URL == b.URL && a.BrowserDownloadURL == b.BrowserDownloadURL &&
           a.Digest == b.Digest;
}

// One malformed string in the release or in any of its assets makes the result false; a release
// without assets is judged by its three own strings.
bool allUTF8(const ov::ghRelease& r) {
    bool ok = ov::fuzz::validUTF8(r.TagName) && ov::fuzz::validUTF8(r.Name) &&
              ov::fuzz::validUTF8(r.Body);
    for (const ov::ghAsset& a : r.Assets) {
        ok = ok && ov::fuzz::validUTF8(a.Name) && ov::fuzz::validUTF8(a.URL) &&
             ov::fuzz::validUTF8(a.BrowserDownloadURL) && ov::fuzz::validUTF8(a.Digest);
    }
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    ov::Result<ov::ghRelease> rel = ov::decodeRelease(text);
    if (rel.ok()) {
        // Has to come before the dump below: nlohmann's dump throws on a string that is not UTF-8,
        // which would end the run without this message.
        FUZZ_CHECK(allUTF8(*rel), "decoded text is not UTF-8");
        json assets = json::array();
        for (const ov::ghAsset& a : rel->Assets) assets.push_back(assetJSON(a));
        const json back = {{"tag_name", rel->TagName},
                           {"name", rel->Name},
                           {"body", rel->Body},
                           {"assets", assets}};
        ov::Result<ov::ghRelease> again = ov::decodeRelease(back.dump());
        FUZZ_CHECK(again.ok(), "re-encoded release fails: %s", again.error().message().c_str());
        // The asset counts are compared here so that the loop below can index both lists with the
        // same i.
        FUZZ_CHECK(again->TagName == rel->TagName && again->Name == rel->Name &&
                       again->Body == rel->Body && again->Assets.size() == rel->Assets.size(),
                   "release changed on the way back");
        for (size_t i = 0; i < rel->Assets.size(); ++i) {
            FUZZ_CHECK(sameAsset(again->Assets[i], rel->Assets[i]), "asset %zu changed", i);
        }
        // The lookup the game and launcher steps do must agree with the list.
        for (const ov::ghAsset& a : rel->Assets) {
            // Names are compared, not addresses: when two assets share a name, the lookup may
            // rightly return the other one.
            const ov::ghAsset* found = ov::findAsset(&*rel, a.Name);
            FUZZ_CHECK(found != nullptr && found->Name == a.Name, "asset not found by name");
        }
    } else {
        FUZZ_CHECK(!rel.error().message().empty(), "failure without a message");
    }

    // The same bytes are tried as a single asset whether or not they decoded as a release.
    ov::Result<ov::ghAsset> asset = ov::decodeAsset(text);
    if (asset.ok()) {
        ov::Result<ov::ghAsset> again = ov::decodeAsset(assetJSON(*asset).dump());
        // ok() is tested first, so a failed second decode is reported without its missing value
        // being read.
        FUZZ_CHECK(again.ok() && sameAsset(*again, *asset), "asset changed on the way back");
    }
    return 0;
}
