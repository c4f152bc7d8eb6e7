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

// Fetches bytes [begin, end) of the file that req names (fileSize bytes long) and hands them on
// in order, with their offsets in the file, to sink. A request that breaks or stalls is asked
// again for the bytes still missing, as policy says. Anything but a 206 answer with exactly the
// range asked for fails; a 200 answer (the whole file) fails with "the server ignores range
// requests", unless the whole file is what was asked for.
Error fetchRange(const HttpRequest& req, uint64_t begin, uint64_t end, uint64_t fileSize,
                 const std::function<Error(uint64_t offset, const char* data, size_t n)>& sink,
                 const DownloadPolicy& policy = {});

}  // namespace ov
