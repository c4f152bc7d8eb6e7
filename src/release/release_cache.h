// Answers of the release service kept between starts: the latest release and the patch notes,
// each with the address it answered and its ETag. The next request for that address carries
// "If-None-Match", and a "304 Not Modified" answer (which the service does not count against a
// network's hourly request allowance) is read as the kept answer arriving again.
//
// The answers live in ".release-cache.json" in the launcher's root folder, mode 0600, replaced
// whole through a rename so that no reader ever meets half a file. The file sits on the player's
// machine and is untrusted input: at most kMaxReleaseCacheBytes of it are read, and a file that
// is missing, unreadable, of another shape, or kept for another service or repository counts as
// empty and is replaced by the next save. It never holds a token: addresses are kept with any
// user name and password masked, and request headers are not kept at all.
//
// One ReleaseCache is used by one task at a time; it takes no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "rootdir/root_names.h"
#include "transfer/http_client.h"

namespace ov {

// Cap on an answer kept (address, ETag and body as the file holds them); a larger one is not kept.
inline constexpr size_t kMaxCachedAnswerBytes = 1024 * 1024;
// Cap on a kept address or ETag; an answer with a longer one is not kept.
inline constexpr size_t kMaxCachedTagBytes = 8 * 1024;
// Cap on the file read back: two answers at their caps and the service's name.
inline constexpr size_t kMaxReleaseCacheBytes = 2 * kMaxCachedAnswerBytes + 64 * 1024;

enum class CachedKind { Release, PatchNotes };

struct CachedAnswer {
    std::string url;   // the address asked, user name and password masked
    std::string etag;  // as the answer gave it
    std::string body;  // the answer's body as it arrived
};

class ReleaseCache {
  public:
    // The answers kept in the file at path for the service at apiRoot and repo ("owner/name").
    static ReleaseCache load(std::string path, const std::string& apiRoot, std::string repo);
    // The same from the file's text (at most kMaxReleaseCacheBytes of it); saves go to path.
    static ReleaseCache parse(std::string path, std::string_view text, const std::string& apiRoot,
                              std::string repo);

    // The kept answer of this kind for url; nullptr when there is none.
    const CachedAnswer* find(CachedKind kind, const std::string& url) const;
    // Keeps a 200 answer for url as the one of its kind and saves the file. An answer without an
    // ETag of printable ASCII, over the caps or not UTF-8 cannot be kept: the kind's answer is
    // forgotten instead. With nothing left to keep, the file is removed.
    Error remember(CachedKind kind, const std::string& url, const HttpHeaders& headers,
                   const std::string& body);

    // Sends a GET for url through githubGet, carrying "If-None-Match" when an answer of this kind
    // is kept for it. *kept is that answer when the service says it has not changed (304), else
    // nullptr. Without a cache (nullptr) it is a plain githubGet.
    static Result<std::unique_ptr<HttpResponse>> get(ReleaseCache* cache, CachedKind kind,
                                                     const std::string& url,
                                                     const std::string& token, bool asset,
                                                     std::chrono::milliseconds limit,
                                                     const CachedAnswer** kept);

  private:
    Error save() const;

    std::string path_, apiRoot_, repo_;
    std::optional<CachedAnswer> release_, notes_;
};

// The cache file of a launcher root folder.
std::string releaseCachePath(std::string_view root);

}  // namespace ov
