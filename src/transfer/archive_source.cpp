/*
 * Maps a byte range of the whole archive onto the files it is published in and fetches it in
 * order. fetchParts makes one pass over the parts; fetchArchiveRange repeats that pass from a
 * damaged piece when the caller can name one. The sink sees archive offsets throughout, while each
 * request uses offsets within its part.
 */
#include "transfer/archive_source.h"

#include <algorithm>
#include <cinttypes>
#include <set>

#include "core/format.h"
#include "core/log.h"

namespace ov {

uint64_t ArchiveSource::size() const {
    uint64_t total = 0;
    for (const ArchivePart& p : parts) total += p.size;
    return total;
}

ArchiveSource ArchiveSource::countedIn(const std::shared_ptr<HttpTally>& tally) const {
    ArchiveSource counted = *this;
    for (ArchivePart& p : counted.parts) p.request.tally = tally;
    return counted;
}

namespace {

Error fetchParts(const ArchiveSource& source, uint64_t begin, uint64_t end, const RangeSink& sink,
                 const DownloadPolicy& policy, const std::atomic<bool>* stop) {
    uint64_t partStart = 0;
    for (const ArchivePart& part : source.parts) {
        const uint64_t partEnd = partStart + part.size;
        const uint64_t from = std::max(begin, partStart);
        const uint64_t to = std::min(end, partEnd);
        // Parts outside the range are skipped. With parts of 100 and 50 bytes, the range 80 to 120
        // asks for 80 to 100 of the first and 0 to 20 of the second, whose bytes reach the sink
        // from offset 100.
        if (from < to) {
            RangeAsk ask;
            ask.request = part.request;
            ask.name = strformat("bytes %" PRIu64 "-%" PRIu64 " of %s", from - partStart,
                                 to - partStart - 1, part.name.c_str());
            ask.at = int64_t(from - partStart);
            ask.end = int64_t(to - partStart);
            ask.fileSize = int64_t(part.size);
            ask.stop = stop;
            const uint64_t base = partStart;
            Error err = fetchByteRange(
                ask,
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

}  // namespace

Error fetchArchiveRange(const ArchiveSource& source, uint64_t begin, uint64_t end,
                        const RangeSink& sink, const DownloadPolicy& policy,
                        const RefetchFrom& refetchFrom, const std::atomic<bool>* stop) {
    // An empty range is refused too.
    if (begin >= end || end > source.size()) {
        return errorf("range %" PRIu64 "-%" PRIu64 " outside the archive", begin, end);
    }
    std::set<uint64_t> again;  // pieces already fetched a second time
    uint64_t from = begin;
    for (;;) {
        Error err = fetchParts(source, from, end, sink, policy, stop);
        if (!err || !refetchFrom || (stop && stop->load())) return err;
        const std::optional<uint64_t> piece = refetchFrom();
        // A piece outside the range, or one already in the set, ends the fetch. Each further pass
        // therefore needs a new piece, which keeps the loop from running forever.
        if (!piece || *piece < begin || *piece >= end || !again.insert(*piece).second) return err;
        logf("%s; fetching bytes %" PRIu64 "-%" PRIu64 " of the archive again",
             withoutQueries(err.message()).c_str(), *piece, end - 1);
        // Only the start moves: everything from the piece to the end is fetched again, including
        // later parts.
        from = *piece;
    }
}

}  // namespace ov
