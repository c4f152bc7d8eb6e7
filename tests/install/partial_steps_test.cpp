// The three steps of a partial update run on their own, against an archive held in memory: read
// the directory, plan, build the new tree, with a large stored file built from chunks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "core/fsutil.h"
#include "core/sha256.h"
#include "install/partial_update.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

using testing::noise;
using testing::sha256Of;

using testing::unixFile;
using testing::ZipEntry;

uint64_t le(const std::string& s, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

class PartialSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        game_ = t_.path() + "/game";
        oldPack_ = noise(5 << 20, 1);
        newPack_ = oldPack_;
        newPack_.insert(300000, noise(5000, 2));
        newPack_.replace(3 << 20, 1000, std::string(1000, 'z'));
        ASSERT_FALSE(mkdirAll(game_ + "/data", 0755));
        ASSERT_FALSE(writeFile(game_ + "/run", "old", 0755));
        ASSERT_FALSE(writeFile(game_ + "/data/pack.bin", oldPack_, 0644));

        std::vector<ZipEntry> entries = {unixFile("run", "new", 0755),
                                         unixFile("data/pack.bin", newPack_),
                                         unixFile("data/a.txt", "a\n")};
        entries[1].store = true;
        const std::string path = t_.path() + "/v2.zip";
        ASSERT_EQ(testing::buildZip(path, entries), "");
        zip_ = *readFile(path);

        // The manifest, as the publisher writes it for a stored entry.
        const uint64_t tailAt = zip_.size() > kZipTailBytes ? zip_.size() - kZipTailBytes : 0;
        Result<ZipDirectoryPlace> place =
            locateZipDirectory(std::string_view(zip_).substr(tailAt), tailAt, zip_.size());
        ASSERT_TRUE(place);
        Result<std::vector<ZipDirEntry>> dir =
            parseZipDirectory(std::string_view(zip_).substr(place->offset, place->size), *place);
        ASSERT_TRUE(dir);
        manifest_.archiveSize = zip_.size();
        for (size_t i = 0; i < dir->size(); ++i) {
            const ZipDirEntry& z = (*dir)[i];
            ManifestEntry e{z.name, z.size, z.crc32, sha256Of(entries[i].data),
                            entries[i].mode & 07777};
            if (entries[i].store) {
                const uint64_t dataAt = z.localOffset + 30 + le(zip_, z.localOffset + 26, 2) +
                                        le(zip_, z.localOffset + 28, 2);
                e.chunking = ourChunking();
                ASSERT_FALSE(writeFile(t_.path() + "/cut", entries[i].data, 0644));
                Result<CutFile> cut = cutInstalledFile(t_.path() + "/cut");
                ASSERT_TRUE(cut);
                for (const FileChunk& c : cut->chunks)
                    e.chunks.push_back({c.offset, c.size, c.sha256, dataAt + c.offset, c.size});
            }
            manifest_.entries.push_back(e);
        }
        job_.dir = game_;
        job_.cachePath = t_.path() + "/.game-files";
        job_.downloadsDir = t_.path() + "/downloads";
        job_.fromTag = "v1";
        job_.toTag = "v2";
        job_.manifest = manifest_;
    }

    // An archive copy fed from zip_; spoil may change the bytes of each answer.
    std::unique_ptr<ArchiveCopy> copy(std::function<void(ByteRange, std::string&)> spoil = {}) {
        auto a = std::make_unique<ArchiveCopy>(
            zip_.size(), [this, spoil](ByteRange r, const ArchiveCopy::Sink& sink) -> Error {
                std::string bytes = zip_.substr(r.begin, r.size());
                if (spoil) spoil(r, bytes);
                return sink(r.begin, bytes.data(), bytes.size());
            });
        EXPECT_FALSE(a->create(job_.downloadsDir));
        return a;
    }

    void expectNewTree() {
        EXPECT_EQ(*readFile(game_ + "/run"), "new");
        EXPECT_EQ(*readFile(game_ + "/data/a.txt"), "a\n");
        EXPECT_TRUE(*readFile(game_ + "/data/pack.bin") == newPack_);
    }

    TempDir t_;
    std::string game_, oldPack_, newPack_, zip_;
    FileManifest manifest_;
    PartialUpdate job_;
};

TEST_F(PartialSteps, BuildsTheLargeFileFromHeldChunksAndFetchesLittle) {
    auto archive = copy();
    Result<RemoteDirectory> remote = readRemoteDirectory(*archive, manifest_);
    ASSERT_TRUE(remote) << remote.error().message();
    EXPECT_EQ(remote->targets.size(), 3u);

    Result<PartialPlan> plan = planPartialUpdate(job_, *remote);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->plan.changed.size(), 3u);
    ASSERT_EQ(plan->chunked.size(), 1u);
    EXPECT_EQ(plan->whole.size(), 2u);
    EXPECT_EQ(plan->cut, 1u);  // the installed pack, once
    EXPECT_GT(plan->reusedBytes, newPack_.size() * 9 / 10);
    EXPECT_LT(plan->rangeBytes, newPack_.size() / 10);
    // The small file at the archive's end came with the tail read for the directory: the plan
    // asks for none of it again, so what it counts is what is fetched.
    const uint64_t tailAt = zip_.size() - kZipTailBytes;
    for (const ByteRange& r : plan->ranges) EXPECT_LE(r.end, tailAt) << r.begin << "-" << r.end;
    EXPECT_LE(archive->fetched() + plan->rangeBytes, zip_.size());

    PartialOutcome out;
    const uint64_t before = archive->fetched();
    Error e = buildNewTree(job_, *remote, *plan, *archive, &out);
    ASSERT_FALSE(e) << e.message();
    expectNewTree();
    EXPECT_EQ(out.changed, 3u);
    EXPECT_EQ(archive->fetched() - before, plan->rangeBytes);

    // The new pack's chunks are in the cache, as the manifest lists them.
    HashCache cache = HashCache::load(job_.cachePath);
    Result<FileStamp> st = stampOf(game_ + "/data/pack.bin");
    ASSERT_TRUE(st);
    ASSERT_NE(cache.chunks("data/pack.bin", *st), nullptr);
    EXPECT_EQ(cache.chunks("data/pack.bin", *st)->size(), manifest_.entries[1].chunks.size());
}

TEST_F(PartialSteps, AChunkThatDoesNotCheckOutFallsBackToTheWholeEntry) {
    // The first answer that carries the inserted bytes' chunk comes with one of them changed.
    uint64_t target = 0;
    for (const ManifestChunk& c : manifest_.entries[1].chunks) {
        if (c.offset <= 302000 && 302000 < c.offset + c.size) target = c.dataOffset + c.size / 2;
    }
    ASSERT_GT(target, 0u);
    bool spoiled = false;
    auto archive = copy([&](ByteRange r, std::string& bytes) {
        if (spoiled || target < r.begin || target >= r.end) return;
        bytes[target - r.begin] ^= 1;
        spoiled = true;
    });
    Result<RemoteDirectory> remote = readRemoteDirectory(*archive, manifest_);
    ASSERT_TRUE(remote);
    Result<PartialPlan> plan = planPartialUpdate(job_, *remote);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->chunked.size(), 1u);
    PartialOutcome out;
    Error e = buildNewTree(job_, *remote, *plan, *archive, &out);
    ASSERT_FALSE(e) << e.message();
    EXPECT_TRUE(spoiled);
    expectNewTree();
    EXPECT_GT(archive->fetched(), newPack_.size());  // the whole entry came after all
}

}  // namespace
}  // namespace ov
