// The release service client: the latest release of a repository and the headers every request
// to the service carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "transfer/http_client.h"

namespace ov {

struct ghAsset {
    std::string Name;                // "name"
    std::string URL;                 // "url": the asset in the REST API
    std::string BrowserDownloadURL;  // "browser_download_url": public address
    std::string Digest;              // "digest", e.g. "sha256:<64 hex>"; empty when null or absent
    int64_t Size = -1;               // "size" in bytes; -1 when absent or not a whole number >= 0
};

struct ghRelease {
    std::string TagName;          // "tag_name"
    std::string Name;             // "name"
    std::string Body;             // "body"
    std::vector<ghAsset> Assets;  // "assets", in the service's order
};

// Time limit of the latest-release query, the whole exchange included.
inline constexpr std::chrono::seconds kReleaseQueryLimit{45};
// Cap on the latest-release answer read for decoding; a release whose JSON value does not end
// within it fails to decode.
inline constexpr size_t kMaxReleaseJSONBytes = 16 * 1024 * 1024;
// Cap on the body text of a failed answer quoted in the error; the rest is not read.
inline constexpr size_t kMaxErrorBodyBytes = 64 * 1024;

// Root address of the release service, without a trailing "/", from the configured value
// (ORRIN_VALE_GITHUB_API): trimmed and without trailing slashes, or the public GitHub REST API
// root when it is blank.
std::string githubAPIRoot(std::string_view configured);

class ReleaseCache;  // release/release_cache.h

// A release query the service refused for one of its limits, and when asking again is allowed.
struct ApiRefusal {
    bool limited = false;
    time_t reset = 0;  // epoch seconds
};

// When a refused answer may be retried, when it was refused for a limit: 403 or 429 with
// "X-RateLimit-Remaining: 0" (the hourly allowance; "X-RateLimit-Reset", or an hour from now
// when it is missing), or with "Retry-After" seconds (a secondary limit). nullopt for any other
// answer.
std::optional<time_t> apiLimitReset(int status, const HttpHeaders& headers, time_t now);

// The latest release of repo ("owner/name") from the service at apiRoot (see githubAPIRoot). A
// failed answer's error carries its HTTP status, and 404 is of kind NotFound. With a cache, the
// query is conditional on the answer kept there, which an unchanged release brings back, and a
// new answer is kept. A refusal for a limit is also described in *refusal, when given.
Result<ghRelease> fetchLatestRelease(const std::string& apiRoot, const std::string& repo,
                                     const std::string& token, ReleaseCache* cache = nullptr,
                                     ApiRefusal* refusal = nullptr);

// The refusal of a service whose hourly request allowance is used up (403 or 429 with
// "X-RateLimit-Remaining: 0"), in words, with the reset time of "X-RateLimit-Reset" as local
// hours and minutes; no error for any other answer.
Error rateLimitError(int status, const HttpHeaders& headers);

// Decodes one release as the service describes it (the first JSON value of json).
Result<ghRelease> decodeRelease(std::string_view json);
// Decodes one asset object (as the service's asset endpoint answers it).
Result<ghAsset> decodeAsset(std::string_view json);

// Sets "User-Agent", "Accept" (octet-stream for an asset's content through its API address,
// the GitHub JSON type otherwise) and, with a token, "Authorization", each replacing any value.
void applyGitHubHeaders(HttpRequest& req, const std::string& token, bool asset);

// A GET of url as the release service wants it: the headers above, for a transfer to send.
Result<HttpRequest> githubRequest(const std::string& url, const std::string& token, bool asset);

// The one way a single exchange reaches the release service: a GET of url with the headers above
// (plus extra ones, each replacing any value), sent with the given time limit for the whole
// exchange and, when not zero, the longest wait for a byte (see httpSend).
Result<std::unique_ptr<HttpResponse>> githubGet(
    const std::string& url, const std::string& token, bool asset, std::chrono::milliseconds limit,
    const HttpHeaders& extra = {},
    std::chrono::milliseconds stallLimit = std::chrono::milliseconds::zero());

// First asset named exactly name (same case); nullptr when release is null or has none.
const ghAsset* findAsset(const ghRelease* release, const std::string& name);

struct DownloadTarget {
    std::string url;
    bool asset = false;  // fetch through the API address with "Accept: application/octet-stream"
};
DownloadTarget downloadTarget(const ghAsset& asset, const std::string& token);

}  // namespace ov
