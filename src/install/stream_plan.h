// How the entries a streamed install still needs are shared out over several connections: long
// runs of neighbouring entries, each fetched with one range request and unpacked as it arrives,
// and pieces of large entries, cut where their chunks meet, so that one large file is fetched
// over every connection instead of running on alone over one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/zip_directory.h"

namespace ov {

// A large entry whose chunks decode one by one (release/file_manifest.h): the chunks still
// needed, ascending, and where each one's data lies in the archive.
struct SplitEntry {
    size_t entry = 0;
    std::vector<size_t> chunks;  // indices into the entry's chunk list
    std::vector<ByteRange> data;
};

// One range request, exactly filling range: either whole entries (indices into the spans) whose
// spans follow one another without a gap, in archive order, or a piece of one split entry
// (entries holds it alone) made of the chunks listed, whose data follow one another.
struct StreamRun {
    ByteRange range;
    std::vector<size_t> entries;
    std::vector<size_t> chunks;  // empty for whole entries

    bool piece() const { return !chunks.empty(); }
};

// Below this a run is not cut further: a request costs a round trip, and a short run would make
// one more of them without any gain in balance.
inline constexpr uint64_t kMinStreamRun = 1ull << 20;

// The runs for the wanted entries of spans and the chunks of the split ones, to be taken by
// `connections` workers from the front in turn. A run stays within a quarter of a connection's
// share of the bytes (or kMinStreamRun when that is more), so the connections finish close
// together; a whole entry is never cut, so one larger than that is a run of its own. The largest
// runs come first, so a large one starts early instead of running on alone at the end.
std::vector<StreamRun> planStreamRuns(const std::vector<ByteRange>& spans,
                                      std::vector<size_t> wanted,
                                      const std::vector<SplitEntry>& splits, size_t connections);

}  // namespace ov
