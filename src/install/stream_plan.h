// How the entries a streamed install still needs are shared out over several connections: long
// runs of neighbouring entries, each fetched with one range request and unpacked as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/zip_directory.h"

namespace ov {

// One range request: entries (indices into the spans) whose spans follow one another without a
// gap, in archive order, exactly filling range.
struct StreamRun {
    ByteRange range;
    std::vector<size_t> entries;
};

// Below this a run is not cut further: a request costs a round trip, and a short run would make
// one more of them without any gain in balance.
inline constexpr uint64_t kMinStreamRun = 1ull << 20;

// The runs for the wanted entries of spans, to be taken by `connections` workers from the front
// in turn. Neighbouring entries join one run as long as it stays within a quarter of a
// connection's share of the bytes (or kMinStreamRun when that is more), so the connections
// finish close together. An entry is never cut. The largest runs come first, so a large entry
// starts early instead of running on alone at the end.
std::vector<StreamRun> planStreamRuns(const std::vector<ByteRange>& spans,
                                      std::vector<size_t> wanted, size_t connections);

}  // namespace ov
