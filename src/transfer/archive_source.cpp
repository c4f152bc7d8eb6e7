#include "transfer/archive_source.h"

#include <algorithm>
#include <cinttypes>

#include "core/format.h"
#include "transfer/range_fetch.h"

namespace ov {

uint64_t ArchiveSource::size() const {
    uint64_t total = 0;
    for (const ArchivePart& p : parts) total += p.size;
    return total;
}

Error fetchArchiveRange(const ArchiveSource& source, uint64_t begin, uint64_t end,
                        const RangeSink& sink, const DownloadPolicy& policy) {
    if (begin >= end || end > source.size()) {
        return errorf("range %" PRIu64 "-%" PRIu64 " outside the archive", begin, end);
    }
    uint64_t partStart = 0;
    for (const ArchivePart& part : source.parts) {
        const uint64_t partEnd = partStart + part.size;
        const uint64_t from = std::max(begin, partStart);
        const uint64_t to = std::min(end, partEnd);
        if (from < to) {
            const uint64_t base = partStart;
            Error err = fetchRange(
                part.request, from - base, to - base, part.size,
                [&](uint64_t offset, const char* data, size_t n) {
                    return sink(base + offset, data, n);
                },
                policy);
            if (err) return err;
        }
        if (partEnd >= end) break;
        partStart = partEnd;
    }
    return {};
}

}  // namespace ov
