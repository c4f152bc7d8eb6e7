// The kept-answers file sits on the player's machine and is untrusted: ReleaseCache::parse on any
// bytes must keep only answers for this service and repository, whose ETag can go back into a
// request header as it is, within the caps; and what it keeps must decode without harm.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "release/patch_notes.h"
#include "release/release_cache.h"

namespace {

constexpr const char* kAPI = "http://127.0.0.1:8080";
constexpr const char* kRepo = "Maelbrook/orrin-vale";

void checkKept(const ov::CachedAnswer* a, const std::string& url) {
    if (a == nullptr) return;
    FUZZ_CHECK(a->url == url, "kept for another address");
    FUZZ_CHECK(!a->etag.empty() && a->etag.size() <= ov::kMaxCachedTagBytes, "ETag size %zu",
               a->etag.size());
    for (unsigned char c : a->etag) FUZZ_CHECK(c >= 0x20 && c <= 0x7e, "ETag byte 0x%02x", c);
    FUZZ_CHECK(a->body.size() <= ov::kMaxCachedAnswerBytes, "body of %zu bytes", a->body.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    // Saves would go here; the target never saves.
    const ov::ReleaseCache cache =
        ov::ReleaseCache::parse("/nonexistent/.release-cache.json", in, kAPI, kRepo);

    // The addresses the file claims, to look its answers up by.
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object()) return 0;
    const struct {
        ov::CachedKind kind;
        const char* key;
    } kinds[] = {{ov::CachedKind::Release, "release"}, {ov::CachedKind::PatchNotes, "patch_notes"}};
    for (const auto& k : kinds) {
        auto entry = j.find(k.key);
        if (entry == j.end() || !entry->is_object()) continue;
        auto url = entry->find("url");
        if (url == entry->end() || !url->is_string()) continue;
        const ov::CachedAnswer* a = cache.find(k.kind, url->get<std::string>());
        checkKept(a, url->get<std::string>());
        if (a == nullptr) continue;
        FUZZ_CHECK(j.value("api", "") == kAPI && j.value("repo", "") == kRepo,
                   "kept from a file for another service or repository");
        if (k.kind == ov::CachedKind::Release) {
            (void)ov::decodeRelease(a->body);
        } else {
            (void)ov::decodePatchNotes(a->body, "v1.0.62");
        }
    }
    return 0;
}
