// A game published in parts (pack-release --part-size), through the built launcher against the
// release server: installed whole from its parts, updated by chunks whose bytes cross from one
// part into the next, and refused, with the installed game left alone, when a part is missing or
// damaged or no manifest says what the parts are.
#include <gtest/gtest.h>

#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/strings.h"
#include "launcher_fixture.h"
#include "release/file_manifest.h"
#include "test_support/file_probe.h"
#include "test_support/test_bytes.h"

namespace ov::testing {
namespace {

constexpr const char* kPack = "data/pack.bin";
constexpr uint64_t kPartSize = 3 << 20;

class PartsRun : public LauncherE2E {
  protected:
    FileTree firstTree() {
        FileTree t;
        t["OrrinVale"] = sampleGame_;
        t[kPack] = noise(6 << 20, 21) + prose(2 << 20, 22);
        for (int i = 0; i < 10; ++i) t["data/small/" + std::to_string(i) + ".txt"] = prose(900, i);
        return t;
    }

    // Packs tree with pack-release as tag's assets, in parts of kPartSize bytes.
    void publishInParts(const std::string& tag, const FileTree& tree) {
        publishPacked(tag, tree, {"--part-size", "3MiB"});
        ASSERT_FALSE(pathExists(tagDir(tag) + "/" + kGameAsset));
        ASSERT_TRUE(pathExists(tagDir(tag) + "/" + kGameAsset + ".003"));
    }

    // Range answers served for the asset whose name ends in suffix.
    int rangesServed(const std::string& suffix) { return served(suffix, 206); }
};

TEST_F(PartsRun, InstallsFromPartsAndKeepsNothingOfThem) {
    startServer();
    const FileTree v1 = firstTree();
    publishInParts("v3.0.0", v1);
    ASSERT_EQ(manifestOf("v3.0.0").parts.size(), 3u);

    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v1, "v3.0.0");
    // Streamed out of every part by ranges; no part is downloaded whole.
    for (const char* part : {".001", ".002", ".003"}) {
        EXPECT_GT(rangesServed(std::string(kGameAsset) + part), 0) << part;
        EXPECT_EQ(served(std::string(kGameAsset) + part, 200), 0) << part;
    }
    EXPECT_NE(run.log.find("Updating game (none) → v3.0.0"), std::string::npos) << run.log;
    // Nothing of the parts or of the joined archive stays behind.
    expectClean(run, {kCache});

    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_NE(run.log.find("Game is up to date (v3.0.0)"), std::string::npos) << run.log;
}

TEST_F(PartsRun, AChunkWhoseBytesSpanTwoPartsIsFetchedFromBoth) {
    startServer();
    const FileTree v1 = firstTree();
    publishInParts("v3.0.0", v1);
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;

    // The pack's chunk whose data runs across the end of the first part, changed in its middle.
    const ManifestEntry pack = entryOf(manifestOf("v3.0.0"), kPack);
    uint64_t changeAt = 0;
    for (const ManifestChunk& c : pack.chunks) {
        if (c.dataOffset < kPartSize && c.dataOffset + c.dataSize > kPartSize) {
            changeAt = c.offset + c.size / 2;
        }
    }
    ASSERT_GT(changeAt, 0u) << "no chunk spans the first part's end";
    FileTree v2 = v1;
    v2[kPack].replace(changeAt, 512, noise(512, 77));
    publishInParts("v3.1.0", v2);
    bool spans = false;
    for (const ManifestChunk& c : entryOf(manifestOf("v3.1.0"), kPack).chunks) {
        if (changeAt >= c.offset && changeAt < c.offset + c.size) {
            spans = c.dataOffset < kPartSize && c.dataOffset + c.dataSize > kPartSize;
        }
    }
    ASSERT_TRUE(spans) << "the changed chunk no longer spans the parts";

    const int ranges1 = rangesServed(std::string(kGameAsset) + ".001");
    const int ranges2 = rangesServed(std::string(kGameAsset) + ".002");
    run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(v2, "v3.1.0");
    EXPECT_NE(run.log.find("Updating game v3.0.0 → v3.1.0: 1 of 12 files changed"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Large files by chunks: 1, "), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("did not work"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
    // The chunk's bytes came from both parts; the directory from the last.
    EXPECT_GT(rangesServed(std::string(kGameAsset) + ".001"), ranges1);
    EXPECT_GT(rangesServed(std::string(kGameAsset) + ".002"), ranges2);
    EXPECT_GT(rangesServed(std::string(kGameAsset) + ".003"), 0);
    EXPECT_EQ(served(std::string(kGameAsset) + ".001", 200), 0);
    expectClean(run, {kCache});
}

// A byte damaged in one range answer is the transfer's fault: the piece is fetched again and the
// manifest stays trusted. Damaged in every range answer, the manifest is distrusted, yet the
// game still installs from its whole parts, proven by the archive's digest, and later starts
// with a healthy host find it installed.
TEST_F(PartsRun, ADamagedRangeAnswerIsFetchedAgainAndNeverMakesTheReleaseUninstallable) {
    struct Case {
        const char* name;
        int damagedAnswers;  // 0: every range answer that carries the byte
        bool distrusted;
    } cases[] = {
        {"one damaged answer", 1, false},
        {"every range answer damaged", 0, true},
    };
    const FileTree v1 = firstTree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopServer();
        (void)removeAll(gameDir());
        (void)removeAll(root_ + "/" + kCache);
        (void)removeAll(root_ + "/.distrusted-manifest");
        (void)removeAll(root_ + "/launcher.log");
        (void)removeAll(releases_);
        startServer();
        publishInParts("v3.0.0", v1);
        // A byte in the middle of one of the pack's chunks, in the part that holds it.
        const ManifestEntry pack = entryOf(manifestOf("v3.0.0"), kPack);
        ASSERT_GT(pack.chunks.size(), 4u);
        const ManifestChunk& chunk = pack.chunks[pack.chunks.size() / 2];
        const uint64_t at = chunk.dataOffset + chunk.dataSize / 2;
        relserver::DownloadFaults faults;
        faults.damageAsset = std::string(kGameAsset) + ".00" + std::to_string(at / kPartSize + 1);
        faults.damageByteInRanges = int64_t(at % kPartSize);
        faults.damagedRangeAnswers = c.damagedAnswers;
        stopServer();
        startServerWith(faults);

        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        expectInstalled(v1, "v3.0.0");
        EXPECT_NE(run.log.find("of the archive again"), std::string::npos) << run.log;
        EXPECT_EQ(pathExists(root_ + "/.distrusted-manifest"), c.distrusted) << run.log;
        EXPECT_EQ(occurrences(run.log, "disagrees with its archive"), c.distrusted ? 1 : 0)
            << run.log;
        // Only a distrusted manifest brings the parts whole.
        EXPECT_EQ(served(std::string(kGameAsset) + ".001", 200) > 0, c.distrusted) << run.log;

        stopServer();
        startServer();
        run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        EXPECT_NE(run.log.find("Game is up to date (v3.0.0)"), std::string::npos) << run.log;
        expectClean(run, {kCache, ".distrusted-manifest"});
    }
}

// A part whose host answers range requests whole, always or once, never fails a start: the
// bytes come from the whole answer or the part is downloaded whole.
TEST_F(PartsRun, APartWhoseHostIgnoresRangesStillInstalls) {
    struct Case {
        const char* name;
        int ignoredAnswers;  // 0: every range request for the part
    } cases[] = {
        {"the part's host always ignores ranges", 0},
        {"one node ignores one range request", 1},
    };
    const FileTree v1 = firstTree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopServer();
        (void)removeAll(gameDir());
        (void)removeAll(root_ + "/" + kCache);
        (void)removeAll(root_ + "/launcher.log");
        (void)removeAll(releases_);
        relserver::DownloadFaults faults;
        faults.ignoreRangeOf = std::string(kGameAsset) + ".001";
        faults.ignoredRangeAnswers = c.ignoredAnswers;
        startServerWith(faults);
        publishInParts("v3.0.0", v1);

        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        expectInstalled(v1, "v3.0.0");
        EXPECT_EQ(run.log.find("ERROR"), std::string::npos) << run.log;
        EXPECT_GT(served(std::string(kGameAsset) + ".001", 200), 0);
        expectClean(run, {kCache});
    }
}

// A game in many small parts costs a request per part it reads, and the log says what was really
// sent and received, as the server counts it.
TEST_F(PartsRun, TheFetchedLineCountsEveryRequestAndByte) {
    startServer();
    FileTree tree;
    tree["OrrinVale"] = sampleGame_;
    for (int i = 0; i < 6; ++i)
        tree["data/" + std::to_string(i) + ".bin"] = noise(20000, uint32_t(i));
    publishPacked("v3.0.0", tree, {"--part-size", "4KiB"});
    const size_t parts = manifestOf("v3.0.0").parts.size();
    ASSERT_GT(parts, 20u);

    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(tree, "v3.0.0");
    int requests = 0;
    for (const relserver::SeenRequest& r : server_->requestsSeen()) {
        if (r.path.find(std::string(kGameAsset) + ".0") != std::string::npos) ++requests;
    }
    int64_t bytes = 0;
    for (const auto& [name, n] : server_->bytesPerAsset()) {
        if (name.rfind(std::string(kGameAsset) + ".0", 0) == 0) bytes += n;
    }
    EXPECT_GE(requests, int(parts));
    const std::string line = "Fetched " + decimalSize(uint64_t(bytes)) + " in " +
                             groupedCount(uint64_t(requests)) + " requests";
    EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
}

TEST_F(PartsRun, AMissingOrDamagedPartOrNoManifestLeavesTheInstalledGame) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> spoil;
        std::vector<std::string> said;  // in the log
    } cases[] = {
        {"a missing part",
         [](const std::string& dir) { (void)removeAll(dir + "/" + kGameAsset + ".002"); },
         {"orrin-vale-linux.zip.002", "missing"}},
        {"a damaged part",
         [](const std::string& dir) {
             std::string bytes = readOr(dir + "/" + kGameAsset + ".002");
             bytes[bytes.size() / 2] ^= 0x5a;
             ASSERT_FALSE(writeFile(dir + "/" + kGameAsset + ".002", bytes, 0644));
         },
         {"orrin-vale-linux.zip.002 is damaged"}},
        {"no manifest",
         [](const std::string& dir) { (void)removeAll(dir + "/" + kManifest); },
         {"in parts, which can only be installed with its trusted file manifest"}},
    };
    const FileTree v1 = firstTree();
    FileTree v2 = v1;
    v2["data/small/3.txt"] = "changed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopServer();
        (void)removeAll(gameDir());
        (void)removeAll(root_ + "/" + kCache);
        (void)removeAll(root_ + "/launcher.log");
        (void)removeAll(releases_);
        startServer();
        publishInParts("v3.0.0", v1);
        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;

        publishInParts("v3.1.0", v2);
        c.spoil(tagDir("v3.1.0"));
        const int ranges = rangesServed(std::string(kGameAsset) + ".001");
        run = runLauncher();
        // The installed release starts as it was.
        ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
        expectInstalled(v1, "v3.0.0");
        for (const std::string& s : c.said) {
            EXPECT_NE(run.log.find(s), std::string::npos) << s << "\n" << run.log;
        }
        EXPECT_NE(run.log.find("Starting the installed game"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("downloading the whole game"), std::string::npos) << run.log;
        EXPECT_EQ(rangesServed(std::string(kGameAsset) + ".001"), ranges);
        expectClean(run, {kCache});
    }
    // With nothing installed, the refusal is the run's error.
    (void)removeAll(gameDir());
    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 1) << run.err << run.log;
    EXPECT_NE(run.err.find("in parts, which can only be installed"), std::string::npos) << run.err;
    EXPECT_FALSE(pathExists(gameDir() + "/.version"));
}

}  // namespace
}  // namespace ov::testing
