/*
 * Keeps the last answer of each kind in a small JSON file, so that an unchanged resource need not
 * be sent again. load and parse fill the two slots from the file, get sends the kept ETag and
 * reports a 304 as the kept answer, and the caller passes each new 200 answer to remember, which
 * updates the slot and saves. Answers pass the same keepable test on the way in from the file and
 * from the network.
 */
#include "release/release_cache.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/strings.h"
#include "release/github.h"

namespace ov {

namespace {

using nlohmann::json;

// A file with another number here is read as empty, so raise it when the layout changes.
constexpr int kFormat = 1;

const char* keyOf(CachedKind kind) {
    return kind == CachedKind::Release ? "release" : "patch_notes";
}

// Used both to measure an answer and to save it, so the size cap applies to what is written.
json answerJSON(const CachedAnswer& a) {
    return {{"url", a.url}, {"etag", a.etag}, {"body", a.body}};
}

// An ETag goes back into a request header: printable ASCII only, so a changed file cannot add
// header lines.
bool plainETag(const std::string& etag) {
    if (etag.empty() || etag.size() > kMaxCachedTagBytes) return false;
    for (unsigned char c : etag) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Whether the answer can be kept: a usable ETag, within the caps as the file holds it. The JSON
// writer also rejects text that is not UTF-8, which a JSON file cannot hold as it is.
bool keepable(const CachedAnswer& a) {
    if (!plainETag(a.etag) || a.url.size() > kMaxCachedTagBytes) return false;
    try {
        // Measured after escaping: a line break in the body counts as two bytes, so a body below
        // the cap can still be too large.
        return answerJSON(a).dump().size() <= kMaxCachedAnswerBytes;
    } catch (const json::exception&) {
        return false;
    }
}

std::optional<CachedAnswer> answerFrom(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto url = j.find("url"), etag = j.find("etag"), body = j.find("body");
    if (url == j.end() || etag == j.end() || body == j.end()) return std::nullopt;
    // The types are checked first because get<std::string>() throws on any other JSON type.
    if (!url->is_string() || !etag->is_string() || !body->is_string()) return std::nullopt;
    CachedAnswer a{url->get<std::string>(), etag->get<std::string>(), body->get<std::string>()};
    if (!keepable(a)) return std::nullopt;
    return a;
}

}  // namespace

std::string releaseCachePath(std::string_view root) { return joinPath(root, kReleaseCacheName); }

ReleaseCache ReleaseCache::load(std::string path, const std::string& apiRoot, std::string repo) {
    std::optional<std::string> text = readRegularCapped(path, kMaxReleaseCacheBytes);
    return parse(std::move(path), text ? *text : "", apiRoot, std::move(repo));
}

ReleaseCache ReleaseCache::parse(std::string path, std::string_view text,
                                 const std::string& apiRoot, std::string repo) {
    ReleaseCache c;
    c.path_ = std::move(path);
    // Masked before the comparison below, because save writes the masked form.
    c.apiRoot_ = redactUserInfo(apiRoot);
    c.repo_ = std::move(repo);
    if (text.size() > kMaxReleaseCacheBytes) return c;
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so leaves
    // the cache empty.
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return c;
    auto format = j.find("format"), api = j.find("api"), repoKey = j.find("repo");
    if (format == j.end() || *format != kFormat) return c;
    if (api == j.end() || *api != c.apiRoot_ || repoKey == j.end() || *repoKey != c.repo_) return c;
    if (auto it = j.find(keyOf(CachedKind::Release)); it != j.end()) c.release_ = answerFrom(*it);
    if (auto it = j.find(keyOf(CachedKind::PatchNotes)); it != j.end()) c.notes_ = answerFrom(*it);
    return c;
}

const CachedAnswer* ReleaseCache::find(CachedKind kind, const std::string& url) const {
    const std::optional<CachedAnswer>& a = kind == CachedKind::Release ? release_ : notes_;
    // The pointer leads into the cache's own slot; a later remember of the same kind makes it
    // stale. Since url is masked before comparing, addresses that differ only in user name or
    // password match the same answer.
    return a && a->url == redactUserInfo(url) ? &*a : nullptr;
}

Error ReleaseCache::remember(CachedKind kind, const std::string& url, const HttpHeaders& headers,
                             const std::string& body) {
    std::optional<CachedAnswer>& slot = kind == CachedKind::Release ? release_ : notes_;
    const std::string* etag = headers.get("ETag");
    CachedAnswer a{redactUserInfo(url), etag ? *etag : "", body};
    if (keepable(a)) {
        slot = std::move(a);
    } else {
        // The old answer must go as well: it no longer matches what the service sent.
        slot.reset();
    }
    return save();
}

Error ReleaseCache::save() const {
    if (!release_ && !notes_) {
        // A file that is already gone counts as removed.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            return errnoError("remove", path_, errno);
        return {};
    }
    json j = {{"format", kFormat}, {"api", apiRoot_}, {"repo", repo_}};
    if (release_) j[keyOf(CachedKind::Release)] = answerJSON(*release_);
    if (notes_) j[keyOf(CachedKind::PatchNotes)] = answerJSON(*notes_);
    return writeFileAtomic(path_, j.dump() + "\n", 0600);
}

Result<std::unique_ptr<HttpResponse>> ReleaseCache::get(ReleaseCache* cache, CachedKind kind,
                                                        const std::string& url,
                                                        const std::string& token, bool asset,
                                                        std::chrono::milliseconds limit,
                                                        const CachedAnswer** kept) {
    *kept = nullptr;
    // A static method, so that callers without a cache can use the same path; have is then null
    // and no condition is sent.
    const CachedAnswer* have = cache ? cache->find(kind, url) : nullptr;
    HttpHeaders extra;
    if (have) extra.set("If-None-Match", have->etag);
    Result<std::unique_ptr<HttpResponse>> resp = githubGet(url, token, asset, limit, extra);
    // A 304 counts only when an ETag was sent; otherwise *kept stays null and the caller sees the
    // bare status. The response is returned in both cases, so test *kept before the status.
    if (resp && have && (*resp)->statusCode() == 304) *kept = have;
    return resp;
}

}  // namespace ov
