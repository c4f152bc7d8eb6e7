/*
 * Asks for a byte range of an asset and streams it to the sink, after checking that status and
 * Content-Range match the request exactly. Bytes are counted as they arrive, so a body of another
 * length fails.
 */
#include "release/range_fetch.h"

#include <cinttypes>

#include "core/format.h"
#include "core/try.h"
#include "release/download.h"

namespace ov {

Error fetchAssetRange(
    const DownloadTarget& from, const std::string& token, ByteRange r, uint64_t archiveSize,
    const std::function<Error(uint64_t offset, const char* data, size_t n)>& sink) {
    // Refusing empty ranges also keeps r.end - 1 from wrapping. The header's end is inclusive:
    // begin 100 and end 200 ask for "bytes=100-199".
    if (r.begin >= r.end || r.end > archiveSize) {
        return errorf("range %" PRIu64 "-%" PRIu64 " outside the asset", r.begin, r.end);
    }
    HttpHeaders range;
    range.set("Range", strformat("bytes=%" PRIu64 "-%" PRIu64, r.begin, r.end - 1));
    auto resp = TRY(githubGet(from.url, token, from.asset, kDownloadLimit, range));
    HttpResponse& res = *resp;
    if (res.statusCode() == 200) return Error(kRangesIgnored);
    if (res.statusCode() != 206) return errorf("download %s", res.status().c_str());

    const std::string want =
        strformat("bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, r.begin, r.end - 1, archiveSize);
    const std::string* got = res.headers().get("Content-Range");
    if (got == nullptr || *got != want) {
        return errorf("range answer for %s carries Content-Range %s", want.c_str(),
                      got ? got->c_str() : "(none)");
    }
    uint64_t at = r.begin;
    Error err = res.read([&](const char* data, size_t n) -> Error {
        // at never passes r.end, so this subtraction cannot wrap.
        if (n > r.end - at) return Error("range answer longer than asked");
        Error e = sink(at, data, n);
        at += n;
        return e;
    });
    if (err) return err;
    // The sink already has the earlier bytes when this fails.
    if (at != r.end) return Error("range answer cut short");
    return {};
}

}  // namespace ov
