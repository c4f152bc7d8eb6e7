// An archive as the launcher fetches it: one file, or consecutive byte slices ("parts") published
// as separate files whose concatenation is the archive. Offsets count from the archive's first
// byte; a range may span parts, and each part is asked for with its own request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "transfer/fetch_resumable.h"
#include "transfer/http_client.h"

namespace ov {

struct ArchivePart {
    HttpRequest request;  // where the part comes from, with every header it needs
    std::string name;     // the part's file name, for log lines
    uint64_t size = 0;
};

struct ArchiveSource {
    std::vector<ArchivePart> parts;  // in order; one for an archive published whole

    uint64_t size() const;
};

using RangeSink = std::function<Error(uint64_t offset, const char* data, size_t n)>;

// Fetches bytes [begin, end) of the archive and hands them on in order, with their offsets in the
// archive, to sink; a range that spans parts is fetched part by part (see fetchRange).
Error fetchArchiveRange(const ArchiveSource& source, uint64_t begin, uint64_t end,
                        const RangeSink& sink, const DownloadPolicy& policy = {});

}  // namespace ov
