// A first install with a file manifest streams the archive's entries over several connections
// into a scratch tree: what a kill leaves is kept, and a server without ranges still installs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "archive/zip_reader.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "core/unique_fd.h"
#include "launcher_fixture.h"
#include "test_support/file_probe.h"
#include "test_support/test_bytes.h"

namespace ov::testing {
namespace {

constexpr const char* kScratch = ".game.streaming";
constexpr const char* kRecord = ".game.streaming-files";

class StreamInstallRun : public LauncherE2E {
  protected:
    // The sample game and 64 incompressible files of 100 KiB: about 7 MB, several runs.
    std::map<std::string, std::string> tree() {
        std::map<std::string, std::string> t{{"OrrinVale", sampleGame_}};
        for (int i = 0; i < 64; ++i) {
            t["data/" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin"] =
                noise(100 << 10, uint32_t(i + 1));
        }
        return t;
    }

    std::string archivePath() const { return tagDir("v1.0.0") + "/" + kGameAsset; }

    void publishWithManifest(const std::map<std::string, std::string>& files) {
        std::vector<ZipEntry> entries;
        for (const auto& [name, data] : files) {
            entries.push_back(unixFile(name, data, name == "OrrinVale" ? 0755 : 0644));
        }
        publish("v1.0.0", {{kGameAsset, zipBytes(entries)}});
        writeManifest("v1.0.0");
    }

    // The archive's ranges asked for since request number `from`, as [first, last] byte pairs.
    std::vector<std::pair<uint64_t, uint64_t>> rangesSince(size_t from) const {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        const std::vector<relserver::SeenRequest> seen = server_->requestsSeen();
        for (size_t i = from; i < seen.size(); ++i) {
            unsigned long long a = 0, b = 0;
            if (!hasSuffix(seen[i].path, std::string("/") + kGameAsset)) continue;
            if (std::sscanf(seen[i].range.c_str(), "bytes=%llu-%llu", &a, &b) == 2) {
                out.push_back({a, b});
            }
        }
        return out;
    }
};

// The paths the scratch tree's record vouches for.
std::set<std::string> recordedPaths(const std::string& record) {
    std::set<std::string> paths;
    const std::string text = readOr(record, "");
    for (size_t nl, start = 0; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = text.substr(start, nl - start);
        // "<sha256> <size> <mtime> <mode> <path>"
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field) {
            at = line.find(' ', at);
            if (at != std::string::npos) ++at;
        }
        if (line.size() > 64 && line[64] == ' ' && at != std::string::npos) {
            paths.insert(line.substr(at));
        }
    }
    return paths;
}

TEST_F(StreamInstallRun, AKilledInstallKeepsItsCheckedFilesAndFetchesOnlyTheRest) {
    const auto files = tree();
    publishWithManifest(files);
    const std::string zip = readOr(archivePath());
    // The archive's end and one run are answered; every later request hangs, so all four
    // connections end up waiting with the first run's files checked.
    startServerWith({});
    killWithRequestsHeld(2, 4);
    const std::string record = root_ + "/" + kRecord;
    const std::set<std::string> checked = recordedPaths(record);
    ASSERT_GT(checked.size(), 0u);
    ASSERT_LT(checked.size(), files.size());
    EXPECT_FALSE(pathExists(gameDir()));

    // Where each checked file's entry lies in the archive.
    const std::string copy = tmp_.path() + "/copy.zip";
    ASSERT_FALSE(writeFile(copy, zip, 0644));
    UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    Result<ZipIndex> index = readZipIndex(fd.get());
    ASSERT_TRUE(index);
    std::vector<ByteRange> checkedSpans;
    for (size_t i = 0; i < index->entries.size(); ++i) {
        if (checked.count(index->entries[i].name)) checkedSpans.push_back(index->spans[i]);
    }
    ASSERT_EQ(checkedSpans.size(), checked.size());

    const size_t before = server_->requestsSeen().size();
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(files, "v1.0.0");
    EXPECT_NE(run.log.find("Kept " + std::to_string(checked.size()) +
                           " files checked by an earlier attempt"),
              std::string::npos)
        << run.log;
    for (const auto& [a, b] : rangesSince(before)) {
        // The directory is read again as one tail of the archive, which may take in the last
        // entry's end.
        if (b + 1 == zip.size()) continue;
        for (const ByteRange& s : checkedSpans) {
            EXPECT_TRUE(b < s.begin || a >= s.end)
                << "bytes " << a << "-" << b << " fetched again a checked file's entry";
        }
    }
    EXPECT_FALSE(pathExists(root_ + "/" + kScratch));
    EXPECT_FALSE(pathExists(record));
    expectClean(run);
}

TEST_F(StreamInstallRun, StreamsOverFourConnectionsAtOnce) {
    const auto files = tree();
    publishWithManifest(files);
    std::atomic<int> inFlight{0}, most{0};
    startServerWith({});
    // Each archive request is held a moment, so requests made together are seen together.
    failHook = [&](const std::string& path) {
        if (!hasSuffix(path, std::string("/") + kGameAsset)) return 0;
        const int now = ++inFlight;
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        --inFlight;
        return 0;
    };
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(files, "v1.0.0");
    EXPECT_EQ(most.load(), 4);
    EXPECT_EQ(run.log.find("downloading the whole"), std::string::npos) << run.log;
    expectClean(run);
}

TEST_F(StreamInstallRun, AServerWithoutRangesInstallsByAWholeDownload) {
    const auto files = tree();
    publishWithManifest(files);
    relserver::DownloadFaults faults;
    faults.ignoreRange = true;
    startServerWith(faults);
    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    expectInstalled(files, "v1.0.0");
    EXPECT_NE(run.log.find("The server ignores range requests; downloading the whole archive"),
              std::string::npos)
        << run.log;
    expectClean(run);
}

}  // namespace
}  // namespace ov::testing
