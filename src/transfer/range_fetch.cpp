#include "transfer/range_fetch.h"

#include <cinttypes>

#include "core/format.h"
#include "core/log.h"

namespace ov {

namespace {

using std::chrono::milliseconds;

// Asks for [at, end) once and hands on what arrives; at follows every byte handed on.
TransferAttempt fetchRest(
    const HttpRequest& base, uint64_t end, uint64_t fileSize, uint64_t& at, milliseconds stallLimit,
    const std::function<Error(uint64_t offset, const char* data, size_t n)>& sink) {
    HttpRequest req = base;
    req.headers.set("Range", strformat("bytes=%" PRIu64 "-%" PRIu64, at, end - 1));
    auto resp = httpSend(req, kHttpNoTimeLimit, stallLimit);
    if (!resp) return {resp.error(), resp.error().kind() == ErrorKind::Transient};
    HttpResponse& res = **resp;
    const int code = res.statusCode();
    // A whole answer to a range request: a host (or one node of it) that ignores ranges. When
    // the bytes asked for are its first, they are as good as a range answer.
    const bool whole = code == 200;
    if (whole && at != 0) return {Error(kRangesIgnored)};
    if (whole && res.contentLength() >= 0 && uint64_t(res.contentLength()) != fileSize) {
        return {errorf("a whole answer of %lld bytes for a file of %" PRIu64 " bytes",
                       static_cast<long long>(res.contentLength()), fileSize)};
    }
    if (code != 206 && !whole) {
        TransferAttempt a{errorf("download %s", res.status().c_str()),
                          code >= 500 || code == 408 || code == 429};
        if (code == 429 || code == 503) a.retryAfter = retryAfterSeconds(res.headers());
        return a;
    }

    const std::string want =
        strformat("bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, at, end - 1, fileSize);
    const std::string* got = res.headers().get("Content-Range");
    if (!whole && (got == nullptr || *got != want)) {
        return {errorf("range answer for %s carries Content-Range %s", want.c_str(),
                       got ? got->c_str() : "(none)")};
    }
    bool localFailure = false, enough = false;
    Error err = res.read([&](const char* data, size_t n) -> Error {
        if (n > end - at) {
            // A whole answer goes on past the bytes asked for; a range answer may not.
            if (!whole) {
                localFailure = true;
                return Error("range answer longer than asked");
            }
            n = size_t(end - at);
        }
        if (Error e = sink(at, data, n)) {
            localFailure = true;
            return e;
        }
        at += n;
        if (whole && at == end) {
            enough = true;  // the rest of the file is not needed
            return Error("enough");
        }
        return {};
    });
    if (enough) return {};
    if (err) return {err, !localFailure && err.kind() == ErrorKind::Transient};
    if (at != end) return {Error("range answer cut short"), true};
    return {};
}

}  // namespace

Error fetchRange(const HttpRequest& req, uint64_t begin, uint64_t end, uint64_t fileSize,
                 const std::function<Error(uint64_t offset, const char* data, size_t n)>& sink,
                 const DownloadPolicy& policy) {
    if (begin >= end || end > fileSize) {
        return errorf("range %" PRIu64 "-%" PRIu64 " outside the file", begin, end);
    }
    uint64_t at = begin;
    return retryWhileProgressing(
        policy, [&](milliseconds stall) { return fetchRest(req, end, fileSize, at, stall, sink); },
        [&] { return static_cast<int64_t>(at); },
        [&](int attempt, milliseconds wait, const Error& why) {
            logf("Retrying bytes %" PRIu64 "-%" PRIu64 " in %.3gs (attempt %d, from byte %" PRIu64
                 "): %s",
                 begin, end - 1, static_cast<double>(wait.count()) / 1000.0, attempt, at,
                 withoutQueries(why.message()).c_str());
        });
}

}  // namespace ov
