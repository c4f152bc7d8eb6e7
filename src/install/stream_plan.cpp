/*
 * Plans the range requests of a streamed install in three steps: a size limit from the total
 * bytes, runs grown greedily up to that limit, and a sort by size. Whole entries are joined first,
 * then the chunks of each split entry.
 */
#include "install/stream_plan.h"

#include <algorithm>

namespace ov {

std::vector<StreamRun> planStreamRuns(const std::vector<ByteRange>& spans,
                                      std::vector<size_t> wanted,
                                      const std::vector<SplitEntry>& splits, size_t connections) {
    std::sort(wanted.begin(), wanted.end(),
              [&](size_t a, size_t b) { return spans[a].begin < spans[b].begin; });
    uint64_t total = 0;
    for (size_t i : wanted) total += spans[i].size();
    for (const SplitEntry& s : splits) {
        for (const ByteRange& d : s.data) total += d.size();
    }
    const uint64_t pieces = std::max<uint64_t>(1, connections) * 4;
    // Rounded up: with 4 connections there are 16 pieces, so 160 MiB gives a limit of 10 MiB,
    // while 8 MiB would give 512 KiB and is raised to the 1 MiB minimum.
    const uint64_t piece = std::max(kMinStreamRun, (total + pieces - 1) / pieces);

    std::vector<StreamRun> runs;
    for (size_t i : wanted) {
        const ByteRange& s = spans[i];
        if (!runs.empty()) {
            StreamRun& last = runs.back();
            // An entry that is not wanted leaves a gap between spans, which ends the run, so no
            // request fetches bytes it has no use for.
            if (last.range.end == s.begin && last.range.size() + s.size() <= piece) {
                last.range.end = s.end;
                last.entries.push_back(i);
                continue;
            }
        }
        runs.push_back({s, {i}, {}});
    }
    for (const SplitEntry& s : splits) {
        const size_t first = runs.size();
        for (size_t k = 0; k < s.chunks.size(); ++k) {
            const ByteRange& d = s.data[k];
            // Only runs made for this entry may grow: a whole-entry run has no chunks for back()
            // to read, and a piece must not mix two entries.
            if (runs.size() > first) {
                StreamRun& last = runs.back();
                if (last.chunks.back() + 1 == s.chunks[k] && last.range.end == d.begin &&
                    last.range.size() + d.size() <= piece) {
                    last.range.end = d.end;
                    last.chunks.push_back(s.chunks[k]);
                    continue;
                }
            }
            runs.push_back({d, {s.entry}, {s.chunks[k]}});
        }
    }
    std::stable_sort(runs.begin(), runs.end(), [](const StreamRun& a, const StreamRun& b) {
        return a.range.size() > b.range.size();
    });
    return runs;
}

}  // namespace ov
