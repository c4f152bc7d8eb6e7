// Fetching one byte range of a file, such as single entries out of an archive that is otherwise
// already installed. Every request starts again from the request's own address, so a signed
// download address that has expired since the last request is simply asked for anew, and the
// request's headers (with the client's "Authorization" rule) apply on every hop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/error.h"
#include "transfer/fetch_resumable.h"
#include "transfer/http_client.h"

namespace ov {

// What a range request answered with the whole file fails with, when the bytes asked for are
// not at the file's start: the file is best fetched whole then.
inline constexpr const char* kRangesIgnored = "the server ignores range requests";

// Fetches bytes [begin, end) of the file that req names (fileSize bytes long) and hands them on
// in order, with their offsets in the file, to sink. A request that breaks or stalls is asked
// again for the bytes still missing, as policy says. A 206 answer must carry exactly the range
// asked for. A 200 answer (a host, or one node of it, that ignores ranges) serves when it is the
// whole file (fileSize bytes, when it says) and the bytes still missing start at its first:
// they are taken from it, and the rest is not read. Any other 200 fails with kRangesIgnored. An
// error of the sink ends the fetch and is returned unchanged.
Error fetchRange(const HttpRequest& req, uint64_t begin, uint64_t end, uint64_t fileSize,
                 const std::function<Error(uint64_t offset, const char* data, size_t n)>& sink,
                 const DownloadPolicy& policy = {});

}  // namespace ov
