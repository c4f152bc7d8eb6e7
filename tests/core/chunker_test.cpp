/*
 * Checks that content-defined chunking cuts the same bytes at the same places, whether data
 * arrives through Chunker directly or from a file descriptor. Generated noise goes through
 * cutSizes, which drives Chunker by hand and returns chunk lengths, or through cutText, which
 * writes a temporary file and runs cutFile over it. The tests compare the two paths, pin one fixed
 * list of cuts, and measure how far an edit spreads. Changing noise or its seeds changes the
 * pinned list too.
 */
#include "core/chunker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/fsutil.h"
#include "core/sha256.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

// Bytes without repeats, the same on every run (a xorshift generator, independent of the
// chunker's own table).
std::string noise(size_t n, uint64_t seed) {
    std::string s(n, '\0');
    // A xorshift state of zero stays zero for good; adding 1 keeps seed 0 from starting there.
    uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The last word is cut short when n is not a multiple of 8: for n = 100 the final step is
        // at i = 96 and copies 4 bytes.
        std::memcpy(&s[i], &x, std::min<size_t>(8, n - i));
    }
    return s;
}

// Chunk sizes of data fed to a Chunker in pieces of the given sizes (cycled).
std::vector<uint64_t> cutSizes(const std::string& data, const std::vector<size_t>& pieces) {
    std::vector<uint64_t> sizes;
    Chunker c;
    uint64_t chunk = 0;
    size_t pos = 0, k = 0;
    while (pos < data.size()) {
        size_t len = std::min(pieces[k++ % pieces.size()], data.size() - pos);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + pos;
        while (len > 0) {
            bool ended = false;
            // next stops at a cut, so it may use less than len; the inner loop feeds the rest of
            // the piece to the following chunk.
            size_t used = c.next(p, len, &ended);
            chunk += used;
            p += used;
            len -= used;
            pos += used;
            if (ended) {
                sizes.push_back(chunk);
                chunk = 0;
            }
        }
    }
    EXPECT_EQ(c.pending(), chunk);
    // The end of input is not reported as a cut, so the leftover bytes are added here as the last
    // chunk.
    if (chunk > 0) sizes.push_back(chunk);
    return sizes;
}

std::vector<FileChunk> cutText(const std::string& data) {
    TempDir dir;
    const std::string path = dir.path() + "/f";
    // EXPECT, not ASSERT, because gtest's fatal assertions return without a value and cannot be
    // used in a function that returns one.
    EXPECT_FALSE(writeFile(path, data, 0644));
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    Result<std::vector<FileChunk>> chunks = cutFile(fd, path);
    ::close(fd);
    EXPECT_TRUE(chunks) << chunks.error().message();
    return chunks ? *chunks : std::vector<FileChunk>{};
}

std::string sha(const std::string& s) {
    Sha256 h;
    EXPECT_FALSE(h.update(s.data(), s.size()));
    return hexDigest(*h.finish());
}

TEST(Chunker, GearTableIsSplitmix64) {
    // splitmix64's published first output for seed 0.
    EXPECT_EQ(makeGearTable(0)[0], 0xe220a8397b1dcdafull);
    std::set<uint64_t> distinct(kGearTable.begin(), kGearTable.end());
    EXPECT_EQ(distinct.size(), 256u);
}

// Published manifests list chunks cut by this chunker, and launchers of other versions cut
// their installed files to match them: these cuts must never change under kChunkerName.
TEST(Chunker, CutsOfAFixedInputAreFrozen) {
    const std::string data = noise(1 << 20, 7);
    std::vector<uint64_t> sizes = cutSizes(data, {data.size()});
    // The sizes add up to 1048576, the whole input, so the last one is bounded by the end of the
    // data.
    const std::vector<uint64_t> frozen = {18622, 79187, 48970, 82763, 22793, 84153, 40848,
                                          65169, 28091, 24225, 64034, 40464, 81300, 29713,
                                          66187, 66448, 37977, 61174, 56712, 49746};
    EXPECT_EQ(sizes, frozen);
}

TEST(Chunker, ChunksStayWithinTheLimitsAndAverageNearTheNormalSize) {
    const std::string data = noise(32 << 20, 1);
    std::vector<uint64_t> sizes = cutSizes(data, {data.size()});
    ASSERT_GT(sizes.size(), 100u);
    uint64_t sum = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        sum += sizes[i];
        EXPECT_LE(sizes[i], kChunkMaxSize);
        // The last chunk is whatever remains and may be shorter than the minimum.
        if (i + 1 < sizes.size()) {
            EXPECT_GE(sizes[i], kChunkMinSize);
        }
    }
    EXPECT_EQ(sum, data.size());
    const double mean = double(sum) / double(sizes.size());
    EXPECT_GT(mean, 58.0 * 1024);
    EXPECT_LT(mean, 76.0 * 1024);

    // Data that never satisfies the hash is cut at the maximum.
    std::vector<uint64_t> zeros = cutSizes(std::string(1 << 20, '\0'), {1 << 20});
    // Four full chunks make up the 1 MiB, which puts the maximum at 262144 bytes and leaves no
    // remainder.
    EXPECT_EQ(zeros, std::vector<uint64_t>(4, kChunkMaxSize));
}

TEST(Chunker, CutsDoNotDependOnHowTheInputIsSplit) {
    const std::string data = noise(4 << 20, 2);
    const std::vector<uint64_t> whole = cutSizes(data, {data.size()});
    // The sizes include one piece longer than the maximum chunk, which has to be cut inside a
    // single piece, and tiny ones that leave a chunk open across many calls.
    for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{
             {1}, {4093, 17}, {kChunkMinSize}, {kChunkMaxSize + 1, 3}, {65536}}) {
        if (pieces == std::vector<size_t>{1}) {
            // One byte at a time over a shorter stretch; it is slow.
            const std::string part = data.substr(0, 600 << 10);
            // The shorter stretch needs its own baseline, since its last chunk ends where the data
            // does and not where whole has a cut.
            EXPECT_EQ(cutSizes(part, pieces), cutSizes(part, {part.size()}));
            continue;
        }
        EXPECT_EQ(cutSizes(data, pieces), whole) << pieces[0];
    }
}

TEST(Chunker, AnEditMovesOnlyTheChunksAroundIt) {
    const std::string before = noise(8 << 20, 3);
    std::string after = before;
    after.insert(3 << 20, noise(100, 4));
    // This offset counts in the already lengthened string, so the erased bytes began 100 bytes
    // earlier in before.
    after.erase(6 << 20, 5000);

    std::set<std::string> old;
    for (const FileChunk& c : cutText(before)) old.insert(c.sha256);
    const std::vector<FileChunk> now = cutText(after);
    size_t reused = 0;
    // Chunks are matched by digest alone, so those that merely shifted still count as reused.
    for (const FileChunk& c : now) reused += old.count(c.sha256);
    // Two edits disturb a chunk or two each.
    EXPECT_GE(reused + 4, now.size());
    // With this many chunks, the four allowed misses stay a small share.
    EXPECT_GT(now.size(), 80u);
}

TEST(Chunker, CutFileCoversTheFileWithDigestsOfEachChunk) {
    // The run of 300000 equal bytes is longer than the maximum chunk, so the file also exercises a
    // stretch without varied content.
    const std::string data = noise(3 << 20, 5) + std::string(300000, 'x') + "tail";
    const std::vector<FileChunk> chunks = cutText(data);
    ASSERT_FALSE(chunks.empty());
    uint64_t at = 0;
    std::vector<uint64_t> sizes;
    for (const FileChunk& c : chunks) {
        EXPECT_EQ(c.offset, at);
        EXPECT_EQ(c.sha256, sha(data.substr(c.offset, c.size)));
        at += c.size;
        sizes.push_back(c.size);
    }
    EXPECT_EQ(at, data.size());
    EXPECT_EQ(sizes, cutSizes(data, {data.size()}));

    EXPECT_TRUE(cutText("").empty());
    const std::vector<FileChunk> tiny = cutText("abc");
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny[0].sha256, sha("abc"));
}

TEST(Chunker, CutStreamStopsAtTheFirstError) {
    TempDir dir;
    const std::string path = dir.path() + "/f";
    ASSERT_FALSE(writeFile(path, noise(2 << 20, 6), 0644));
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int calls = 0;
    Error e = cutStream(fd, path, [&](const FileChunk&, const uint8_t*) {
        return ++calls == 2 ? Error("enough") : Error();
    });
    ::close(fd);
    EXPECT_EQ(e.message(), "enough");
    // A 2 MiB file has at least eight chunks, so stopping at two shows the callback's error ended
    // the loop.
    EXPECT_EQ(calls, 2);

    Error bad = cutStream(-1, "nowhere", [](const FileChunk&, const uint8_t*) { return Error(); });
    // Only the prefix is compared, as the system's error text follows it.
    EXPECT_EQ(bad.message().rfind("read nowhere: ", 0), 0u) << bad.message();
}

}  // namespace
}  // namespace ov
