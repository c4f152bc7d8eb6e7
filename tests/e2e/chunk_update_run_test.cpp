// Updates of large files by chunks, through the built launcher against the release server: the
// archives are packed by pack-release, which cuts files of 4 MiB and more into chunks and lists
// them in the manifest. What they fetch, what they install, and how they fall back.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "archive/zip_directory.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "launcher_fixture.h"
#include "release/file_manifest.h"
#include "test_support/file_probe.h"
#include "test_support/test_bytes.h"

namespace ov::testing {
namespace {

constexpr const char* kIndex = "orrin-vale-linux.zip.chunks";
constexpr const char* kPack = "data/pack.bin";

// An 8 MiB pack: half incompressible, half text-like.
std::string firstPack() { return noise(4 << 20, 11) + prose(4 << 20, 12); }

// The pack changed in three places (4 KiB each) and with 20 KiB inserted near its start.
std::string nextPack(const std::string& pack) {
    std::string p = pack;
    for (size_t at : {size_t(1500) << 10, size_t(3000) << 10, size_t(6000) << 10}) {
        p.replace(at, 4096, noise(4096, uint32_t(at)));
    }
    p.insert(100 << 10, noise(20 << 10, 99));
    return p;
}

class ChunkUpdateRun : public LauncherE2E {
  protected:
    FileTree firstTree() {
        FileTree t;
        t["OrrinVale"] = sampleGame_;
        t[kPack] = firstPack();
        for (int i = 0; i < 20; ++i) {
            t["data/small/" + std::to_string(i) + ".txt"] = "small file " + std::to_string(i);
        }
        return t;
    }

    // Installs tree as tag through a whole download (nothing is installed yet).
    void installFirst(const std::string& tag, const FileTree& tree) {
        publishPacked(tag, tree);
        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        ASSERT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
    }

    // Body bytes of the range answers for the archive's entries (not its directory or end).
    uint64_t entryBytesFetched(const std::string& tag) {
        const std::string zip = readOr(tagDir(tag) + "/" + kGameAsset);
        uint64_t dirAt = 0;
        for (int i = 3; i >= 0; --i) dirAt = dirAt << 8 | uint8_t(zip[zip.size() - 22 + 16 + i]);
        uint64_t sum = 0;
        for (const relserver::SeenRequest& r : server_->requestsSeen()) {
            // Ranges of this release's archive only: a first install of another may stream too.
            if (!hasSuffix(r.path, std::string("/") + kGameAsset) || r.range.empty() ||
                r.path.find("/" + tag + "/") == std::string::npos)
                continue;
            unsigned long long a = 0, b = 0;
            if (std::sscanf(r.range.c_str(), "bytes=%llu-%llu", &a, &b) != 2 || a >= dirAt)
                continue;
            sum += b + 1 - a;
        }
        return sum;
    }

    // The archive offset of a byte in the middle of the compressed data of the chunk that holds
    // the pack's byte at.
    uint64_t chunkDataByte(const std::string& tag, uint64_t at) {
        const ManifestEntry e = entryOf(manifestOf(tag), kPack);
        for (const ManifestChunk& c : e.chunks) {
            if (at >= c.offset && at < c.offset + c.size) return c.dataOffset + c.dataSize / 2;
        }
        ADD_FAILURE() << "no chunk holds byte " << at;
        return 0;
    }
};

TEST_F(ChunkUpdateRun, FetchesOnlyTheChangedChunksAndInstallsTheNewTree) {
    startServerWith({});
    const FileTree v1 = firstTree();
    installFirst("v2.0.0", v1);
    // A first install keeps the release's manifest too, so the cache records the pack's chunks.
    EXPECT_EQ(readOr(root_ + "/" + kCache).rfind("orrin-vale game files 2\n", 0), 0u);

    FileTree v2 = v1;
    v2[kPack] = nextPack(v1.at(kPack));
    v2["data/small/3.txt"] = "changed";
    publishPacked("v2.1.0", v2);
    const ManifestEntry pack = entryOf(manifestOf("v2.1.0"), kPack);
    ASSERT_GT(pack.chunks.size(), 50u);
    uint64_t packData = 0;
    for (const ManifestChunk& c : pack.chunks) packData += c.dataSize;

    const int64_t sentBefore = server_->contentBytesSent();
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v2, "v2.1.0");
    EXPECT_NE(run.log.find("Updating game v2.0.0 → v2.1.0: 2 of 22 files changed"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Large files by chunks: 1, "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("did not work"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
    // The unchanged files' digests came from the cache.
    EXPECT_NE(run.log.find("Checked the installed game: 0 files hashed"), std::string::npos)
        << run.log;

    // Four changes of a few KiB each touch a few chunks of the pack's 130 or so.
    const uint64_t got = entryBytesFetched("v2.1.0");
    EXPECT_LT(got, packData / 8) << got << " of " << packData;
    EXPECT_LT(server_->contentBytesSent() - sentBefore,
              int64_t(readOr(tagDir("v2.1.0") + "/" + kGameAsset).size() / 6));
    expectClean(run, {kCache});

    // The new tree's chunks are recorded, so the next update cuts nothing; the next start finds
    // the game up to date.
    EXPECT_EQ(readOr(root_ + "/" + kCache).rfind("orrin-vale game files 2\n", 0), 0u);
    EXPECT_NE(readOr(root_ + "/" + kCache).find("\n> gear64-v1 "), std::string::npos);
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Game is up to date (v2.1.0)"), std::string::npos) << run.log;
}

TEST_F(ChunkUpdateRun, AnInstalledCopyEditedByHandGetsTheChunksItLacks) {
    startServerWith({});
    const FileTree v1 = firstTree();
    installFirst("v2.0.0", v1);
    // Edited by hand: two stretches of the installed pack overwritten, one cut off its end.
    std::string edited = v1.at(kPack);
    edited.replace(2 << 20, 30000, std::string(30000, 'x'));
    edited.replace(5 << 20, 30000, std::string(30000, 'y'));
    edited.resize(edited.size() - 200000);
    ASSERT_FALSE(writeFile(gameDir() + "/" + kPack, edited, 0644));

    FileTree v2 = v1;
    v2[kPack] = nextPack(v1.at(kPack));
    publishPacked("v2.1.0", v2);
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v2, "v2.1.0");
    // The edited pack was cut anew (its cached chunks no longer fit it) and what it lacks fetched.
    EXPECT_NE(run.log.find("Large files by chunks: 1,"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
    uint64_t packData = 0;
    const ManifestEntry newPack = entryOf(manifestOf("v2.1.0"), kPack);
    for (const ManifestChunk& c : newPack.chunks) packData += c.dataSize;
    EXPECT_LT(entryBytesFetched("v2.1.0"), packData / 4);
    expectClean(run, {kCache});
}

TEST_F(ChunkUpdateRun, ADamagedChunkFallsBackToTheWholeEntryThenTheWholeArchive) {
    struct Case {
        const char* name;
        int damagedAnswers;  // 0: every range answer carrying the byte
        bool wholeArchive;
    } cases[] = {
        {"chunk damaged once: its whole entry is fetched", 1, false},
        {"damaged in every range answer: the whole archive is downloaded", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopServer();
        (void)removeAll(gameDir());
        (void)removeAll(root_ + "/" + kCache);
        (void)removeAll(root_ + "/launcher.log");
        (void)removeAll(releases_);
        startServerWith({});
        const FileTree v1 = firstTree();
        installFirst("v2.0.0", v1);
        FileTree v2 = v1;
        v2[kPack] = nextPack(v1.at(kPack));
        publishPacked("v2.1.0", v2);

        relserver::DownloadFaults faults;
        faults.damageByteInRanges = int64_t(chunkDataByte("v2.1.0", (3000 << 10) + 30000));
        faults.damagedRangeAnswers = c.damagedAnswers;
        stopServer();
        startServerWith(faults);
        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        expectInstalled(v2, "v2.1.0");
        EXPECT_NE(run.log.find("Building data/pack.bin from chunks did not work"),
                  std::string::npos)
            << run.log;
        EXPECT_EQ(occurrences(run.log, "downloading the whole game"), c.wholeArchive ? 1 : 0)
            << run.log;
        // The bytes fetched are told once the fallback's are in too.
        if (!c.wholeArchive) {
            EXPECT_TRUE(
                inOrder(run.log, {"Building data/pack.bin from chunks did not work", "Fetched "}))
                << run.log;
        }
        expectClean(run, {kCache});
    }
}

TEST_F(ChunkUpdateRun, AManifestWithoutChunksUpdatesTheLargeFileWhole) {
    startServerWith({});
    const FileTree v1 = firstTree();
    installFirst("v2.0.0", v1);
    FileTree v2 = v1;
    v2[kPack] = nextPack(v1.at(kPack));
    publishPacked("v2.1.0", v2);
    // The same archive with a manifest that lists no chunks, as an older publisher wrote it.
    FileManifest m = manifestOf("v2.1.0");
    m.format = 1;
    m.chunkIndex = {};
    for (ManifestEntry& e : m.entries) {
        e.chunks.clear();
        e.chunking = {};
        e.chunkList = {};
    }
    ASSERT_FALSE(writeFile(tagDir("v2.1.0") + "/" + kManifest, encodeManifest(m), 0644));

    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v2, "v2.1.0");
    EXPECT_NE(run.log.find("Updating game v2.0.0 → v2.1.0: 1 of 22 files changed"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Large files by chunks"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
    uint64_t packData = 0;
    const ManifestEntry oldPack = entryOf(manifestOf("v2.0.0"), kPack);
    for (const ManifestChunk& c : oldPack.chunks) packData += c.dataSize;
    EXPECT_GT(entryBytesFetched("v2.1.0"), packData * 9 / 10);
    expectClean(run, {kCache});
}

// A MiB changed in one of two large files: the update reads the manifest and that file's chunk
// list only, well within a thousandth of the game plus 64 KiB.
TEST_F(ChunkUpdateRun, AMiBChangedInAPackFetchesOnlyItsChunkList) {
    startServerWith({});
    FileTree v1 = firstTree();
    v1["data/other.bin"] = noise(5 << 20, 31);
    installFirst("v2.0.0", v1);
    FileTree v2 = v1;
    v2[kPack].replace(3 << 20, 1 << 20, noise(1 << 20, 77));
    publishPacked("v2.1.0", v2);
    const FileManifest m = manifestOf("v2.1.0");
    const ManifestEntry pack = entryOf(m, kPack);
    ASSERT_GT(pack.chunkList.size, 0u);
    ASSERT_GT(entryOf(m, "data/other.bin").chunkList.size, 0u);

    const size_t seen = server_->requestsSeen().size();
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v2, "v2.1.0");
    EXPECT_NE(run.log.find("Large files by chunks: 1, "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;

    uint64_t manifestBytes = 0, indexBytes = 0;
    const std::vector<relserver::SeenRequest> requests = server_->requestsSeen();
    for (size_t i = seen; i < requests.size(); ++i) {
        const relserver::SeenRequest& r = requests[i];
        unsigned long long a = 0, b = 0;
        const bool ranged = std::sscanf(r.range.c_str(), "bytes=%llu-%llu", &a, &b) == 2;
        if (hasSuffix(r.path, std::string("/") + kManifest)) {
            manifestBytes += ranged ? b + 1 - a : readOr(tagDir("v2.1.0") + "/" + kManifest).size();
        } else if (hasSuffix(r.path, std::string("/") + kIndex)) {
            ASSERT_TRUE(ranged) << r.range;
            indexBytes += b + 1 - a;
        }
    }
    EXPECT_GT(manifestBytes, 0u);
    EXPECT_EQ(indexBytes, pack.chunkList.size);
    uint64_t gameSize = 0;
    for (const auto& [name, data] : v2) gameSize += data.size();
    EXPECT_LE(manifestBytes + indexBytes, gameSize / 1000 + 65536);
    expectClean(run, {kCache});

    // The unchanged pack keeps its recorded chunks: the next update cuts nothing.
    FileTree v3 = v2;
    v3["data/other.bin"].replace(1 << 20, 4096, noise(4096, 78));
    publishPacked("v2.2.0", v3);
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v3, "v2.2.0");
    EXPECT_NE(run.log.find("Checked the installed game: 0 files hashed"), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Large files by chunks: 1, "), std::string::npos) << run.log;
}

// A release published before the chunk index: format 1, the chunks written out in the JSON.
TEST_F(ChunkUpdateRun, AManifestOfTheFirstFormatStillUpdatesByChunks) {
    startServerWith({});
    const FileTree v1 = firstTree();
    installFirst("v2.0.0", v1);
    FileTree v2 = v1;
    v2[kPack] = nextPack(v1.at(kPack));
    publishPacked("v2.1.0", v2);
    FileManifest m = manifestOf("v2.1.0");
    m.format = 1;
    m.chunkIndex = {};
    for (ManifestEntry& e : m.entries) e.chunkList = {};
    const std::string text = encodeManifest(m);
    ASSERT_EQ(text.find("chunk_"), std::string::npos);
    ASSERT_NE(text.find("\"chunks\""), std::string::npos);
    ASSERT_FALSE(writeFile(tagDir("v2.1.0") + "/" + kManifest, text, 0644));
    ASSERT_FALSE(removeAll(tagDir("v2.1.0") + "/" + kIndex));

    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v2, "v2.1.0");
    EXPECT_NE(run.log.find("Large files by chunks: 1, "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
    uint64_t packData = 0;
    for (const ManifestChunk& c : entryOf(m, kPack).chunks) packData += c.dataSize;
    EXPECT_LT(entryBytesFetched("v2.1.0"), packData / 8);
    expectClean(run, {kCache});
}

// A first install fetches the pack in pieces over several connections. Killed with part of it
// written, the next start keeps every chunk already there and fetches only the others.
TEST_F(ChunkUpdateRun, AKilledFirstInstallKeepsThePacksWrittenChunks) {
    const FileTree v1 = firstTree();
    publishPacked("v1.0.0", v1);
    const ManifestEntry pack = entryOf(manifestOf("v1.0.0"), kPack);
    ASSERT_GT(pack.chunks.size(), 20u);
    // The archive's end and two runs are answered; every later request hangs, so all four
    // connections end up waiting with some of the pack written.
    startServerWith({});
    killWithRequestsHeld(3, 4);

    // The chunks the half-written pack already holds, and where their data lies in the archive.
    const std::string partial = readOr(root_ + "/.game.streaming/" + kPack);
    ASSERT_EQ(partial.size(), v1.at(kPack).size());
    std::vector<ByteRange> held;
    for (const ManifestChunk& c : pack.chunks) {
        if (partial.compare(c.offset, c.size, v1.at(kPack), c.offset, c.size) == 0)
            held.push_back({c.dataOffset, c.dataOffset + c.dataSize});
    }
    ASSERT_GT(held.size(), 0u);
    ASSERT_LT(held.size(), pack.chunks.size());
    EXPECT_FALSE(pathExists(gameDir()));

    const size_t before = server_->requestsSeen().size();
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v1, "v1.0.0");
    EXPECT_NE(run.log.find("and the checked chunks of 1 more"), std::string::npos) << run.log;
    // The archive's directory is read again as one tail of the archive, which may take in the
    // end of the pack's data; only the runs of entries count.
    const uint64_t archiveSize = readOr(tagDir("v1.0.0") + "/" + kGameAsset).size();
    const std::vector<relserver::SeenRequest> seen = server_->requestsSeen();
    for (size_t i = before; i < seen.size(); ++i) {
        unsigned long long a = 0, b = 0;
        if (!hasSuffix(seen[i].path, std::string("/") + kGameAsset) ||
            std::sscanf(seen[i].range.c_str(), "bytes=%llu-%llu", &a, &b) != 2 ||
            b + 1 == archiveSize)
            continue;
        for (const ByteRange& h : held) {
            EXPECT_TRUE(b < h.begin || a >= h.end)
                << "bytes " << a << "-" << b << " fetched a written chunk again";
        }
    }
    EXPECT_FALSE(pathExists(root_ + "/.game.streaming"));
    expectClean(run, {kCache});
}

}  // namespace
}  // namespace ov::testing
