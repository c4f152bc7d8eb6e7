// The game download breaking in every way the network and the release can break it, with an
// older game installed: the launcher must stop with "update game: " and the cause, start no game,
// and leave the installed game, its ".version", its own executable and the temporary folder
// exactly as they were. With a token in play the token must not leak through any of it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/strings.h"
#include "fault_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

using relserver::Fault;

class DownloadFaults : public FaultRun {
  protected:
    // The game archive with its one entry stored, one byte of the entry's data changed.
    std::string crcDamagedGameZip() {
        ZipEntry e = unixFile("OrrinVale", sampleGame_, 0755);
        e.store = true;
        std::string bytes = zipBytes({e});
        size_t at = bytes.find(sampleGame_.substr(0, 64));
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) bytes[at + sampleGame_.size() / 2] ^= 0x5a;
        return bytes;
    }

    void runTable(bool withToken);
};

void DownloadFaults::runTable(bool withToken) {
    startFaultyServer(withToken ? kToken : "");
    installGame("v1.0.61");
    const std::string good = gameZip();
    const std::string truncated = good.substr(0, good.size() / 2);

    struct Case {
        const char* name;
        Fault fault;
        int status;
        std::string asset;
        std::vector<std::string> errorParts;  // in this order in standard error
        bool keepsPart = false;  // bytes arrived: they wait in .downloads for the next start
    };
    const Case cases[] = {
        {"connection dropped mid-body",
         Fault::DropMidBody,
         0,
         good,
         {"update game: GET http://", ": transfer closed with ", " bytes remaining"},
         true},
        {"500 answer",
         Fault::None,
         500,
         good,
         {"update game: download 500 Internal Server Error\n"}},
        {"403 answer", Fault::None, 403, good, {"update game: download 403 Forbidden\n"}},
        {"redirect loop",
         Fault::RedirectLoop,
         0,
         good,
         {"update game: GET http://", ": stopped after 10 redirects\n"}},
        {"truncated archive",
         Fault::None,
         0,
         truncated,
         {"update game: zip: not a valid zip file\n"}},
        {"CRC-damaged archive",
         Fault::None,
         0,
         crcDamagedGameZip(),
         {"update game: zip: checksum error\n"}},
    };
    int tagN = 62;
    size_t source = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "v1.0." + std::to_string(tagN++);
        publish(tag, {{kGameAsset, c.asset}});
        breakRequestsEndingIn(kGameAsset, c.fault);
        failRequestsEndingIn(kGameAsset, c.status);
        const TokenSource& ts = tokenSources()[source++ % tokenSources().size()];
        SCOPED_TRACE(ts.name);
        const int loopsBefore = served(kGameAsset, 302);

        LauncherRun run = runLauncher(useTokenSource(ts));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind("update game: ", 0), 0u) << run.err;
        EXPECT_TRUE(inOrder(run.err, c.errorParts)) << run.err;
        EXPECT_NE(run.log.find("ERROR update game: "), std::string::npos);
        EXPECT_NE(run.out.find("Updating game v1.0.61 → " + tag), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Starting "), std::string::npos) << "a game was started";
        if (c.fault == Fault::RedirectLoop) {
            // The first answer and ten followed hops, then the launcher gave up.
            EXPECT_EQ(served(kGameAsset, 302) - loopsBefore, 11);
        }
        expectGameIntact("v1.0.61");
        expectClean(run, {"github_token.txt", "github.token", c.keepsPart ? ".downloads" : ""});
        EXPECT_EQ(pathExists(root_ + "/.downloads"), c.keepsPart);
        (void)removeAll(root_ + "/.downloads");
        if (withToken) expectNoToken(run, kToken);
    }
    breakRequestsEndingIn("", Fault::None);
    failRequestsEndingIn("", 0);
    if (withToken) {
        // The installing run went through the download host, which must have seen no token.
        EXPECT_GT(expectAuthorizationStayedHome(), 0);
    }
    expectLauncherRuns();
}

TEST_F(DownloadFaults, PublicReleaseKeepsInstalledGame) { runTable(false); }

TEST_F(DownloadFaults, PrivateReleaseKeepsInstalledGameAndToken) { runTable(true); }

// The stall is ended from the server's side once the launcher is seen waiting on it with a
// partial file; the retries that follow are dropped at once and run out.
TEST_F(DownloadFaults, StalledBodyIsWaitedOnThenFailsCleanly) {
    startFaultyServer(kToken);
    installGame("v1.0.61");
    publish("v1.0.62", {{kGameAsset, gameZip()}});
    breakRequestsEndingIn(kGameAsset, Fault::StallMidBody);

    Started started = startLauncher(useTokenSource(tokenSources()[2]), {"-headless"});
    ASSERT_GT(started.pid, 0);
    bool waiting = false;
    for (int i = 0; i < 1500 && !waiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The release lists a digest, so the download goes to a part that outlives the run.
        waiting = server_->stalledBodies() == 1 &&
                  fileSize(root_ + "/.downloads/" + kGameAsset + ".part") > 0;
    }
    // Seen waiting: the game is still the old one while the download hangs.
    EXPECT_TRUE(waiting) << "the launcher was not seen waiting on the stalled body";
    expectGameIntact("v1.0.61");
    server_->releaseStalls();
    LauncherRun run = finishLauncher(started);

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("update game: GET http://", 0), 0u) << run.err;
    EXPECT_EQ(run.out.find("Starting "), std::string::npos);
    expectGameIntact("v1.0.61");
    expectClean(run, {"github_token.txt", "github.token", ".downloads"});
    expectNoToken(run, kToken);
    expectLauncherRuns();
}

// Entries that would land outside the game folder are passed over; the rest installs.
TEST_F(DownloadFaults, ArchiveEntriesAimedOutsideStayInside) {
    startFaultyServer();
    const std::string escape = zipBytes({
        unixFile("../evil-in-root", "x"),
        unixFile("a/../../evil-too", "x"),
        unixFile("../../evil-above-root", "x"),
        unixFile("..data", "x"),
        unixFile("C:/evil", "x"),
        unixFile("/abs/inside", "kept"),
        unixFile("OrrinVale", sampleGame_, 0755),
    });
    publish("v1.0.61", {{kGameAsset, escape}});

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Game is running."), std::string::npos) << run.out;
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.61\n");
    EXPECT_EQ(readOr(gameDir() + "/abs/inside"), "kept");
    EXPECT_EQ(listFolder(gameDir()), (std::vector<std::string>{".version", "OrrinVale", "abs"}));
    for (const std::string& dir : {tmp_.path(), root_, tmpdir_, cwd_}) {
        for (const std::string& name : listFolder(dir)) {
            EXPECT_EQ(name.find("evil"), std::string::npos) << dir << "/" << name;
        }
    }
    expectClean(run);
}

}  // namespace
}  // namespace ov::testing
