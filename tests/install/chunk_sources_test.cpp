#include "install/chunk_sources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "core/fsutil.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"

namespace ov {
namespace {

using testing::noise;
using testing::sha256Of;

// A source that gives the chunks it was handed, checked as a real one checks them, and notes
// every question.
struct ListedChunks : ChunkSource {
    std::map<size_t, std::string> bytes;
    std::vector<size_t> asked;
    Result<ChunkFound> find(const ManifestEntry& entry, size_t i, uint8_t* plain) override {
        asked.push_back(i);
        auto it = bytes.find(i);
        if (it == bytes.end()) return ChunkFound::None;
        if (sha256Of(it->second) != entry.chunks[i].sha256) return Error("not the chunk");
        std::memcpy(plain, it->second.data(), it->second.size());
        return ChunkFound::Bytes;
    }
};

// The file a test writes to.
NewFile made(Result<NewFile> r) {
    EXPECT_TRUE(r.ok()) << r.error().message();
    return std::move(r.value());
}

class ChunkSources : public ::testing::Test {
  protected:
    // A stored entry of three chunks; its data lies 100 bytes into the archive.
    void SetUp() override {
        data_ = noise(30000, 7);
        entry_.name = "data/pack.bin";
        entry_.size = data_.size();
        entry_.sha256 = sha256Of(data_);
        for (uint64_t at = 0; at < data_.size(); at += 10000) {
            const std::string piece = data_.substr(at, 10000);
            entry_.chunks.push_back({at, piece.size(), sha256Of(piece), 100 + at, piece.size()});
        }
        archive_ = std::string(100, 'H') + data_;
    }
    std::string chunk(size_t i) const { return data_.substr(i * 10000, 10000); }
    std::string path(const char* name) const { return t_.path() + "/" + name; }

    TempDir t_;
    std::string data_, archive_;
    ManifestEntry entry_;
};

TEST_F(ChunkSources, EachChunkComesFromTheFirstSourceThatHasIt) {
    ListedChunks first, second;
    first.bytes = {{1, chunk(1)}};
    second.bytes = {{0, chunk(0)}, {1, chunk(1)}, {2, chunk(2)}};
    NewFile out = made(NewFile::create(path("out")));
    Result<ChunkFill> fill = fillChunks(entry_, {&first, &second}, out, true);
    ASSERT_TRUE(fill) << fill.error().message();
    EXPECT_EQ(first.asked, (std::vector<size_t>{0, 1, 2}));
    // The second is not asked for what the first gave.
    EXPECT_EQ(second.asked, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(fill->bytes, (std::vector<uint64_t>{10000, 20000}));
    EXPECT_EQ(*out.finish(0644), entry_.sha256);
    EXPECT_TRUE(*readFile(path("out")) == data_);
}

TEST_F(ChunkSources, AWrongChunkFromOneSourceFallsToTheNext) {
    ListedChunks wrong, right;
    wrong.bytes = {{0, chunk(1)}, {2, std::string(10000, 'x')}};
    right.bytes = {{0, chunk(0)}, {1, chunk(1)}, {2, chunk(2)}};
    NewFile out = made(NewFile::create(path("out")));
    Result<ChunkFill> fill = fillChunks(entry_, {&wrong, &right}, out, true);
    ASSERT_TRUE(fill) << fill.error().message();
    EXPECT_EQ(right.asked, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(fill->bytes, (std::vector<uint64_t>{0, 30000}));
    EXPECT_TRUE(*readFile(path("out")) == data_) << "the wrong bytes were written";

    // No source with the right bytes: the first one's reason fails the file.
    ListedChunks none;
    NewFile again = made(NewFile::create(path("again")));
    Result<ChunkFill> failed = fillChunks(entry_, {&wrong, &none}, again, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "not the chunk");
}

// The real sources in their order: an installed file whose chunk changed since it was cut gives
// way to the network, which fetches that chunk's bytes into the copy then.
TEST_F(ChunkSources, AChangedInstalledFileGivesWayToTheNetwork) {
    ASSERT_FALSE(writeFile(path("installed"), data_, 0644));
    HeldChunks held;
    std::vector<FileChunk> cut;
    for (const ManifestChunk& c : entry_.chunks) cut.push_back({c.offset, c.size, c.sha256});
    held.add(path("installed"), cut);
    std::string changed = data_;
    changed[15000] ^= 1;  // in chunk 1
    ASSERT_FALSE(writeFile(path("installed"), changed, 0644));

    // The copy of the archive holds nothing yet: every byte of it is fetched on demand.
    const std::string copyPath = path("archive");
    ASSERT_FALSE(writeFile(copyPath, std::string(archive_.size(), '\0'), 0644));
    const int copy = ::open(copyPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(copy, 0);
    std::vector<ByteRange> fetched;
    InstalledChunks installed(held);
    NetworkChunks network(kZipStored, copy, std::vector<bool>(3, false), [&](ByteRange r) {
        fetched.push_back(r);
        return writeAllAt(copy, r.begin, archive_.data() + r.begin, r.size(), copyPath);
    });
    NewFile out = made(NewFile::create(path("out")));
    Result<ChunkFill> fill = fillChunks(entry_, {&installed, &network}, out, true);
    ::close(copy);
    ASSERT_TRUE(fill) << fill.error().message();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].begin, entry_.chunks[1].dataOffset);
    EXPECT_EQ(fetched[0].size(), entry_.chunks[1].dataSize);
    EXPECT_EQ(fill->bytes, (std::vector<uint64_t>{20000, 10000}));
    EXPECT_TRUE(*readFile(path("out")) == data_);
}

// A file an earlier attempt left half written keeps its good chunks in place; a damaged or
// missing one is left for the network.
TEST_F(ChunkSources, AHalfWrittenFileKeepsItsGoodChunks) {
    std::string left = data_;
    std::memset(left.data() + 10000, 0, 10000);  // chunk 1 never written: a hole
    left[25000] ^= 1;                            // chunk 2 damaged
    ASSERT_FALSE(writeFile(path("big"), left, 0600));
    bool resumed = false;
    NewFile file = made(NewFile::resume(path("big"), data_.size(), &resumed));
    ASSERT_TRUE(resumed);
    ResumedChunks earlier(file);
    Result<ChunkFill> fill = fillChunks(entry_, {&earlier}, file, false);
    ASSERT_TRUE(fill) << fill.error().message();
    EXPECT_EQ(fill->missing, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(fill->bytes, (std::vector<uint64_t>{10000}));

    // A file of another size, or one that another name links to, is not taken up.
    ASSERT_EQ(::link(path("big").c_str(), path("linked").c_str()), 0);
    NewFile fresh = made(NewFile::resume(path("linked"), data_.size(), &resumed));
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(*readFile(path("big")) == left);
    NewFile shorter = made(NewFile::resume(path("big"), data_.size() + 1, &resumed));
    EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace ov
