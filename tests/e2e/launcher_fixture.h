// The end-to-end scaffolding: a fresh root folder holding a copy of the built launcher, a folder
// of releases served by the release server on 127.0.0.1, and a run of the launcher as a process
// with its own TMPDIR, working folder and environment.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "process_runner.h"
#include "release/file_manifest.h"
#include "test_support/release_server.h"
#include "test_support/temp_dir.h"
#include "test_support/zip_builder.h"

namespace ov::testing {

// Release files by path, with their content; "OrrinVale" is the executable (0755).
using FileTree = std::map<std::string, std::string>;
// Answers a request for path with that status instead; 0 serves it as usual.
using RequestHook = std::function<int(const std::string& path)>;

struct LauncherRun {
    int exitCode = -1;
    std::string out, err;  // the streams of the first launcher process (and what it started)
    std::string log;       // "launcher.log" after the run
};

class LauncherE2E : public ::testing::Test {
  protected:
    static constexpr const char* kOwner = "Maelbrook";
    static constexpr const char* kRepo = "orrin-vale";
    static constexpr const char* kToken = "e2e-Secret-7f3a9c";
    static constexpr const char* kLauncherName = "orrin-vale-launcher";
    // The game's assets as the publisher's tools name them for linux, and the digest cache.
    static constexpr const char* kGameAsset = "orrin-vale-linux.zip";
    static constexpr const char* kManifest = "orrin-vale-linux.zip.files.json";
    static constexpr const char* kCache = ".game-files";
    static constexpr const char* kInstalledRecord = ".game-record";  // which files are the game's

    void SetUp() override;
    void TearDown() override;

    // Release files: a folder per tag; publish() also makes the tag the latest.
    void publish(const std::string& tag, const std::map<std::string, std::string>& files);
    std::string zipBytes(const std::vector<ZipEntry>& entries);
    std::string gameZip() { return zipBytes({unixFile("OrrinVale", sampleGame_, 0755)}); }
    std::string launcherZip(const std::string& launcherBytes) {
        return zipBytes({unixFile(kLauncherName, launcherBytes, 0755)});
    }

    void startServer(const std::string& token = "");
    // A server whose downloads have these faults and whose answers failHook may replace.
    void startServerWith(relserver::DownloadFaults faults, const std::string& token = "");
    RequestHook failHook;
    void stopServer();
    // Answer requests whose path ends in suffix with status instead (0 clears it).
    void failRequestsEndingIn(const std::string& suffix, int status);
    int served(const std::string& pathSuffix, int status = 200) const {
        return server_ ? server_->countRequests(pathSuffix, status) : 0;
    }
    // An address on 127.0.0.1 where nothing listens.
    static std::string unreachableAPI();

    // The sample release exactly as publishers make it, through the packing script.
    void packSampleRelease(const std::string& tag, std::vector<std::string> extraArgs = {});
    // Publishes tree as tag's game, packed by pack-release (archive, manifest, chunk index) with
    // these further arguments.
    void publishPacked(const std::string& tag, const FileTree& tree,
                       const std::vector<std::string>& extraArgs = {});
    // Writes the manifest of tag's published game archive with the file-manifest command.
    void writeManifest(const std::string& tag);
    // Tag's published manifest, with the chunks its chunk index lists filled in.
    FileManifest manifestOf(const std::string& tag);
    // A copy: callers pass the manifest as a temporary.
    static ManifestEntry entryOf(const FileManifest& m, const std::string& name);
    // The game folder holds every file of tree (the executable runnable) and tag's marker.
    void expectInstalled(const FileTree& tree, const std::string& tag);

    // Runs the launcher from the root folder; env entries with an empty value are removed.
    LauncherRun runLauncher(const std::map<std::string, std::string>& extraEnv = {},
                            const std::vector<std::string>& args = {"-headless"});
    // The same in two halves, for a launcher the test talks to while it runs.
    struct Started {
        int pid = -1;
        std::string outPath, errPath;
    };
    Started startLauncher(const std::map<std::string, std::string>& extraEnv,
                          const std::vector<std::string>& args);
    LauncherRun finishLauncher(const Started& started,
                               std::chrono::seconds limit = std::chrono::seconds(90));
    // Starts a console launcher on a first install and kills it at a known point: the first
    // `answered` requests for the game archive are served and every later one is held; once
    // `held` are waiting, the launcher is killed and the held requests are let go. Run with a
    // server from startServerWith.
    void killWithRequestsHeld(int answered, int held);
    // Waits (bounded) until launcher.log holds needle at least count times; returns the log.
    std::string waitForLog(const std::string& needle, int count = 1);

    // The game a run started and left running, or -1: the pid its lock file names while the
    // game holds the lock.
    int runningGamePid() const;
    // Ends a game an earlier run left running (the sample game outlives the launcher by a
    // second) and waits until its lock is free, so the next start is not turned away as a
    // second copy. Every start does this unless keepGames_ is set.
    void endRunningGame();

    // No temporary file, scratch folder or staged file left; only expected files in the root
    // folder; once a token is in play, the token nowhere in what the launcher wrote.
    void expectClean(const LauncherRun& run, const std::vector<std::string>& alsoAllowed = {});

    // The built launcher, and a copy of it that reports the next version.
    std::string launcherBytes() const { return launcher_; }
    std::string nextLauncherBytes() const;
    static std::string nextVersion();

    // The launcher that runs: a bare executable in the root folder unless a test places it
    // elsewhere (in a bundle).
    std::string exe() const { return exe_.empty() ? root_ + "/" + kLauncherName : exe_; }
    std::string gameDir() const { return root_ + "/game"; }
    std::string tagDir(const std::string& tag) const;

    TempDir tmp_;
    std::string root_, releases_, tmpdir_, cwd_, exe_;
    std::string launcher_, sampleGame_;
    TestReleaseServer server_;
    std::string api_;
    std::mutex faultMu_;
    std::string faultSuffix_;
    int faultStatus_ = 0;
    int runs_ = 0;
    bool tokenInUse_ = false;        // some run could have seen kToken
    bool stdoutReaderGone_ = false;  // runs write standard output into a pipe nobody reads
    // Leave a running game alone at the next start: for tests about starting while it runs.
    bool keepGames_ = false;
    // When set, the launcher's standard error goes here (a terminal) and is not read back.
    std::string stderrTo_;
};

// Text that deflate shrinks, but not to nothing; the same for the same seed.
std::string prose(size_t n, uint32_t seed);

// How often needle occurs in text.
int occurrences(const std::string& text, const std::string& needle);
// Whether the needles occur in text in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& needles);

}  // namespace ov::testing
