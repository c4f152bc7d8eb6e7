#include "install/stream_plan.h"

#include <algorithm>

namespace ov {

std::vector<StreamRun> planStreamRuns(const std::vector<ByteRange>& spans,
                                      std::vector<size_t> wanted, size_t connections) {
    std::sort(wanted.begin(), wanted.end(),
              [&](size_t a, size_t b) { return spans[a].begin < spans[b].begin; });
    uint64_t total = 0;
    for (size_t i : wanted) total += spans[i].size();
    const uint64_t pieces = std::max<uint64_t>(1, connections) * 4;
    const uint64_t piece = std::max(kMinStreamRun, (total + pieces - 1) / pieces);

    std::vector<StreamRun> runs;
    for (size_t i : wanted) {
        const ByteRange& s = spans[i];
        if (!runs.empty()) {
            StreamRun& last = runs.back();
            if (last.range.end == s.begin && last.range.size() + s.size() <= piece) {
                last.range.end = s.end;
                last.entries.push_back(i);
                continue;
            }
        }
        runs.push_back({s, {i}});
    }
    std::stable_sort(runs.begin(), runs.end(), [](const StreamRun& a, const StreamRun& b) {
        return a.range.size() > b.range.size();
    });
    return runs;
}

}  // namespace ov
