// An archive as the launcher fetches it: one file, or consecutive byte slices ("parts") published
// as separate files whose concatenation is the archive. Offsets count from the archive's first
// byte; a range may span parts, and each part is asked for with its own request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    // The same archive with every request counted in tally.
    ArchiveSource countedIn(const std::shared_ptr<HttpTally>& tally) const;
};

// Fetches bytes [begin, end) of the archive and hands them on in order, with their offsets in the
// archive, to sink; a range that spans parts is fetched part by part, each with fetchByteRange
// (a whole answer serves when the bytes still missing start at the part's first). stop, when
// given, ends the fetch with "stopped" as soon as it is set.
//
// The sink may check what it is handed piece by piece (an entry, a chunk). One answer can carry
// damaged bytes even when the host holds the right ones, so when the sink fails because a piece
// is not what it must be, refetchFrom (when given) tells where that piece begins, and the bytes
// from there on are asked for again, on a new connection; the sink must then be ready to take
// them again from that offset. For any other failure it tells nothing. Each piece is fetched
// again once: a second failure of the same piece ends the fetch with the sink's error, and only
// then do the bytes stand proven wrong.
using RefetchFrom = std::function<std::optional<uint64_t>()>;
Error fetchArchiveRange(const ArchiveSource& source, uint64_t begin, uint64_t end,
                        const RangeSink& sink, const DownloadPolicy& policy = {},
                        const RefetchFrom& refetchFrom = {},
                        const std::atomic<bool>* stop = nullptr);

}  // namespace ov
