/*
 * Turns GitHub's release API into checked values: it builds the requests, reads the JSON answers
 * into ghRelease and ghAsset, and explains refusals. A lookup of the latest release goes through
 * ReleaseCache first, then separates a cached answer, a rate limit, another HTTP failure and a
 * fresh body, in that order. The decoders for release and asset share one field table per type, so
 * a lone asset and one inside a release are read alike. Callers then pick an asset by name and ask
 * which of its two URLs to download from.
 */
#include "release/github.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "core/format.h"
#include "core/strings.h"
#include "core/try.h"
#include "release/json_fields.h"
#include "release/release_cache.h"

namespace ov {

namespace {

constexpr const char* kDefaultAPIRoot = "https://api.github.com";
constexpr const char* kUserAgent = "orrin-vale-launcher";
constexpr const char* kAcceptJSON = "application/vnd.github+json";
constexpr const char* kAcceptAsset = "application/octet-stream";

Error decodeAssetValue(const json::Value& v, ghAsset* a) {
    return json::decodeObject(
        v, "ghAsset",
        {
            {"name", [a](const json::Value& x) { return json::decodeString(x, "name", &a->Name); }},
            {"url", [a](const json::Value& x) { return json::decodeString(x, "url", &a->URL); }},
            {"browser_download_url",
             [a](const json::Value& x) {
                 return json::decodeString(x, "browser_download_url", &a->BrowserDownloadURL);
             }},
            {"digest",
             [a](const json::Value& x) { return json::decodeString(x, "digest", &a->Digest); }},
            // Only a hint for the free-space check: a size that is not a count is ignored rather
            // than failing the whole release.
            {"size",
             [a](const json::Value& x) -> Error {
                 // Clamping before the cast keeps a huge count from turning negative: 2^63 becomes
                 // 2^63 - 1. A negative number, a fraction or a string leaves Size as it was.
                 if (x.is_number_unsigned())
                     a->Size = int64_t(std::min<uint64_t>(x.get<uint64_t>(), uint64_t(INT64_MAX)));
                 return {};
             }},
        });
}

// Each element of "assets" goes through decodeAssetValue, so an asset that fails to decode there
// is reported by the same checks as one fetched alone.
Error decodeReleaseValue(const json::Value& v, ghRelease* r) {
    return json::decodeObject(
        v, "ghRelease",
        {
            {"tag_name",
             [r](const json::Value& x) { return json::decodeString(x, "tag_name", &r->TagName); }},
            {"name", [r](const json::Value& x) { return json::decodeString(x, "name", &r->Name); }},
            {"body", [r](const json::Value& x) { return json::decodeString(x, "body", &r->Body); }},
            {"assets",
             [r](const json::Value& x) {
                 return json::decodeArray<ghAsset>(x, "assets", &r->Assets, decodeAssetValue);
             }},
        });
}

}  // namespace

std::string githubAPIRoot(std::string_view configured) {
    std::string root = trimSpace(configured);
    if (root.empty()) return kDefaultAPIRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

// Returns an empty Error unless the status is 403 or 429 and the remaining count is exactly "0". A
// 403 for another reason, such as missing permission, therefore falls through to the caller's
// general error.
Error rateLimitError(int status, const HttpHeaders& headers) {
    const std::string* remaining = headers.get("X-RateLimit-Remaining");
    if ((status != 403 && status != 429) || remaining == nullptr || trimSpace(*remaining) != "0")
        return {};
    std::string when;
    if (const std::string* reset = headers.get("X-RateLimit-Reset")) {
        std::string text = trimSpace(*reset);
        // Digits only, and at most 12 of them, so std::stoll can neither throw nor overflow. A
        // reset time that fails this is dropped and the message simply names no time.
        if (!text.empty() && text.size() <= 12 &&
            text.find_first_not_of("0123456789") == std::string::npos) {
            time_t at = static_cast<time_t>(std::stoll(text));
            struct tm local;
            char buf[16];
            if (localtime_r(&at, &local) && std::strftime(buf, sizeof buf, "%H:%M", &local) > 0)
                when = buf;
        }
    }
    if (when.empty()) {
        return Error(
            "GitHub's hourly request limit for this network is used up; a token raises it");
    }
    return errorf(
        "GitHub's hourly request limit for this network is used up (resets at %s); a token raises "
        "it",
        when.c_str());
}

namespace {

// Reads a header holding a plain count of seconds, whether a point in time or a delay. Anything
// else gives nullopt, including the date form that Retry-After may also take.
std::optional<long long> epochSeconds(const std::string* header) {
    if (header == nullptr) return std::nullopt;
    std::string text = trimSpace(*header);
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

}  // namespace

// Tells when requests may resume, or nullopt when the answer is no rate limit. Unlike
// rateLimitError it also recognises a limit announced only by Retry-After, a delay counted from
// now: with now = 1000 and "60" the result is 1060.
std::optional<time_t> apiLimitReset(int status, const HttpHeaders& headers, time_t now) {
    if (status != 403 && status != 429) return std::nullopt;
    const std::string* remaining = headers.get("X-RateLimit-Remaining");
    if (remaining != nullptr && trimSpace(*remaining) == "0") {
        if (auto reset = epochSeconds(headers.get("X-RateLimit-Reset"))) return time_t(*reset);
        // The limit is certain here but its end is unknown, so a full hour is assumed, the length
        // of GitHub's window.
        return now + 3600;
    }
    if (auto after = epochSeconds(headers.get("Retry-After"))) return now + time_t(*after);
    return std::nullopt;
}

Result<ghRelease> decodeRelease(std::string_view text) {
    json::Value v = TRY(json::parseFirst(text));
    ghRelease r;
    TRY(decodeReleaseValue(v, &r));
    return r;
}

Result<ghAsset> decodeAsset(std::string_view text) {
    json::Value v = TRY(json::parseFirst(text));
    ghAsset a;
    TRY(decodeAssetValue(v, &a));
    return a;
}

// An empty token sends no Authorization header, leaving the request anonymous. The Accept value
// decides what an asset's API URL returns: its bytes for octet-stream, its JSON description
// otherwise.
void applyGitHubHeaders(HttpRequest& req, const std::string& token, bool asset) {
    req.headers.set("User-Agent", kUserAgent);
    if (!token.empty()) req.headers.set("Authorization", "Bearer " + token);
    req.headers.set("Accept", asset ? kAcceptAsset : kAcceptJSON);
}

Result<HttpRequest> githubRequest(const std::string& url, const std::string& token, bool asset) {
    HttpRequest req = TRY(newGetRequest(url));
    applyGitHubHeaders(req, token, asset);
    return req;
}

Result<std::unique_ptr<HttpResponse>> githubGet(const std::string& url, const std::string& token,
                                                bool asset, std::chrono::milliseconds limit,
                                                const HttpHeaders& extra,
                                                std::chrono::milliseconds stallLimit) {
    HttpRequest req = TRY(githubRequest(url, token, asset));
    // The caller's headers are set after the standard ones.
    for (const auto& [name, value] : extra.all()) req.headers.set(name, value);
    return httpSend(req, limit, stallLimit);
}

Result<ghRelease> fetchLatestRelease(const std::string& apiRoot, const std::string& repo,
                                     const std::string& token, ReleaseCache* cache,
                                     ApiRefusal* refusal) {
    std::string url = strformat("%s/repos/%s/releases/latest", apiRoot.c_str(), repo.c_str());
    const CachedAnswer* kept = nullptr;
    auto resp = TRY(ReleaseCache::get(cache, CachedKind::Release, url, token, false,
                                      kReleaseQueryLimit, &kept));
    HttpResponse& r = *resp;
    // This must come before the status checks: the body to use is the cached one, and a status
    // other than 200 would be treated as a failure below.
    if (kept != nullptr) return decodeRelease(kept->body);

    std::string body;
    bool more = false;
    if (refusal != nullptr) {
        // Filled in before any error return, so the caller learns the reset time even when only
        // Retry-After was sent and the error returned is the general one.
        if (auto reset = apiLimitReset(r.statusCode(), r.headers(), std::time(nullptr))) {
            refusal->limited = true;
            refusal->reset = *reset;
        }
    }
    if (Error limited = rateLimitError(r.statusCode(), r.headers())) return limited;
    if (r.statusCode() != 200) {
        // A failed read only ends the quoted text early.
        (void)r.readUpTo(kMaxErrorBodyBytes, &body, &more);
        Error err = errorf("github %s: %s", r.status().c_str(), trimSpace(body).c_str());
        err = std::move(err).withHttpStatus(r.statusCode());
        // The kind lets callers tell a missing release or repository from other failures without
        // comparing status codes.
        if (r.statusCode() == 404) return std::move(err).withKind(ErrorKind::NotFound);
        return err;
    }
    TRY(r.readUpTo(kMaxReleaseJSONBytes, &body, &more));
    // Decoding comes before remembering, so a body that does not decode is never cached.
    ghRelease release = TRY(decodeRelease(body));
    // The cache only saves requests: one that cannot be written costs a full answer next time.
    if (cache) (void)cache->remember(CachedKind::Release, url, r.headers(), body);
    return release;
}

// The result points into release->Assets and is valid only while that vector lives unchanged.
// Names must match exactly; with duplicates the first wins, and a null release finds nothing.
const ghAsset* findAsset(const ghRelease* release, const std::string& name) {
    if (release == nullptr) return nullptr;
    for (const ghAsset& a : release->Assets) {
        if (a.Name == name) return &a;
    }
    return nullptr;
}

// The API URL is chosen only when there is a token to send with it; the flag is true for that URL
// and false for the browser one. Without a token, or when the asset has no API URL, the browser
// URL is returned even if it is empty.
DownloadTarget downloadTarget(const ghAsset& asset, const std::string& token) {
    if (!token.empty() && !asset.URL.empty()) return {asset.URL, true};
    return {asset.BrowserDownloadURL, false};
}

}  // namespace ov
