// How a streamed install shares the entries out over its connections.
#include "install/stream_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace ov {
namespace {

constexpr uint64_t MiB = 1 << 20;

// Spans of the given sizes, one after another from 0.
std::vector<ByteRange> spansOf(const std::vector<uint64_t>& sizes) {
    std::vector<ByteRange> spans;
    uint64_t at = 0;
    for (uint64_t n : sizes) {
        spans.push_back({at, at + n});
        at += n;
    }
    return spans;
}

// Every wanted entry in exactly one run, each run exactly its entries' spans, back to back.
void expectWellFormed(const std::vector<ByteRange>& spans, const std::vector<size_t>& wanted,
                      const std::vector<StreamRun>& runs) {
    std::multiset<size_t> seen;
    for (const StreamRun& r : runs) {
        ASSERT_FALSE(r.entries.empty());
        uint64_t at = r.range.begin;
        for (size_t i : r.entries) {
            EXPECT_EQ(spans[i].begin, at);
            at = spans[i].end;
            seen.insert(i);
        }
        EXPECT_EQ(at, r.range.end);
    }
    EXPECT_EQ(seen, std::multiset<size_t>(wanted.begin(), wanted.end()));
}

TEST(StreamPlanTest, SharesNeighboursOutInFairRunsAndLeavesGapsOut) {
    struct Case {
        const char* name;
        std::vector<uint64_t> sizes;
        std::vector<size_t> wanted;
        size_t connections;
        size_t runs;          // how many runs
        uint64_t largestRun;  // the first run's size
    } cases[] = {
        // 64 MiB over 4 connections: 16 runs of 4 MiB, never one request per file.
        {"many small files", std::vector<uint64_t>(1024, 64 << 10), {}, 4, 16, 4 * MiB},
        // Too small to be worth cutting below the minimum run.
        {"small archive", std::vector<uint64_t>(30, 100 << 10), {}, 4, 3, 10 * (100 << 10)},
        // A gap (a kept file) splits a run even when the run is short.
        {"gap", {MiB / 4, MiB / 4, MiB / 4}, {0, 2}, 4, 2, MiB / 4},
        // The large entry is never cut and goes first.
        {"one large entry", {MiB, MiB, 40 * MiB, MiB}, {}, 4, 3, 40 * MiB},
        {"one connection", std::vector<uint64_t>(64, MiB), {}, 1, 4, 16 * MiB},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ByteRange> spans = spansOf(c.sizes);
        if (c.wanted.empty()) {
            for (size_t i = 0; i < spans.size(); ++i) c.wanted.push_back(i);
        }
        // Wanted entries may come in any order.
        std::vector<size_t> shuffled(c.wanted.rbegin(), c.wanted.rend());
        const std::vector<StreamRun> runs = planStreamRuns(spans, shuffled, {}, c.connections);
        expectWellFormed(spans, c.wanted, runs);
        EXPECT_EQ(runs.size(), c.runs);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs[0].range.size(), c.largestRun);
        for (size_t k = 1; k < runs.size(); ++k) {
            EXPECT_LE(runs[k].range.size(), runs[k - 1].range.size());
        }
    }
}

TEST(StreamPlanTest, NothingWantedMakesNoRuns) {
    EXPECT_TRUE(planStreamRuns(spansOf({10, 20}), {}, {}, 4).empty());
}

// A large entry cut at its chunks: pieces of neighbouring chunks, never across a chunk already
// held, sized like runs, and taken first with the other large runs.
TEST(StreamPlanTest, ALargeEntryComesInPiecesOfItsMissingChunks) {
    // Entry 0 is 1 MiB of small files' worth, entry 1 a 40 MiB file in 160 chunks of 256 KiB.
    const std::vector<ByteRange> spans = spansOf({MiB, 40 * MiB + 100});
    SplitEntry split{.entry = 1};
    const uint64_t dataStart = spans[1].begin + 100;
    for (size_t k = 0; k < 160; ++k) {
        if (k == 50) continue;  // held by an earlier attempt
        split.chunks.push_back(k);
        split.data.push_back({dataStart + k * (MiB / 4), dataStart + (k + 1) * (MiB / 4)});
    }
    const std::vector<StreamRun> runs = planStreamRuns(spans, {0}, {split}, 4);

    // About 41 MiB over 4 connections: pieces of at most 41/16 MiB, so ten chunks each.
    const uint64_t piece = (MiB + 159 * (MiB / 4) + 15) / 16;
    std::vector<size_t> chunks;
    size_t whole = 0;
    for (const StreamRun& r : runs) {
        if (!r.piece()) {
            EXPECT_EQ(r.entries, std::vector<size_t>{0});
            EXPECT_EQ(r.range.begin, spans[0].begin);
            ++whole;
            continue;
        }
        EXPECT_EQ(r.entries, std::vector<size_t>{1});
        EXPECT_LE(r.range.size(), piece);
        uint64_t at = r.range.begin;
        for (size_t k : r.chunks) {
            EXPECT_EQ(split.data[k < 50 ? k : k - 1].begin, at) << "chunk " << k;
            at += MiB / 4;
            chunks.push_back(k);
        }
        EXPECT_EQ(at, r.range.end);
    }
    EXPECT_EQ(whole, 1u);
    std::sort(chunks.begin(), chunks.end());
    EXPECT_EQ(chunks, split.chunks);
    EXPECT_GE(runs.size(), 17u);  // 16 or more pieces, the held chunk splitting one
    for (size_t k = 1; k < runs.size(); ++k) {
        EXPECT_LE(runs[k].range.size(), runs[k - 1].range.size());
    }
}

}  // namespace
}  // namespace ov
