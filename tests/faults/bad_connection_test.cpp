// The game download over a bad connection, end to end: the launcher as a process against the
// release service's download faults. A broken transfer is retried and continued in the same
// run; a run that ends early leaves a part that the next start continues; anything that could
// mix two files starts over; the token stays home on every retry; and a person at a terminal
// sees one progress line that never reaches the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/fsutil.h"
#include "core/strings.h"
#include "fault_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

class BadConnection : public FaultRun {
  protected:
    std::string part() const { return root_ + "/.downloads/" + kGameAsset + ".part"; }
    std::vector<std::string> rangesAsked() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requestsSeen()) {
            if (hasSuffix(r.path, kGameAsset) &&
                r.path.find("/releases/assets/") == std::string::npos)
                out.push_back(r.range);
        }
        return out;
    }
    // A run whose connection always breaks half-way through the file: the first attempt gets
    // the first half, the retries bring nothing more, and the run gives up, leaving half the file
    // in the part; the installed game stays as it was.
    void leaveHalfAPart(const std::string& zip) {
        downloadFaults_ = {};
        downloadFaults_.cutAtByte = int64_t(zip.size()) / 8 * 4;
        startFaultyServer();
        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.err.find("update game: "), std::string::npos) << run.err;
        EXPECT_EQ(occurrences(run.out, "Retrying download of orrin-vale-linux.zip"), 4) << run.out;
        expectGameIntact("v1.0.61");
        EXPECT_EQ(fileSize(part()), int64_t(zip.size()) / 8 * 4);
        EXPECT_EQ(fileMode(root_ + "/.downloads"), 0700);
        EXPECT_EQ(fileMode(part()), 0600);
        downloadFaults_ = {};
        startFaultyServer();
    }
    void expectUpdatedTo(const LauncherRun& run, const std::string& tag) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Game is running."), std::string::npos) << run.out;
        EXPECT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
        expectClean(run, {"github_token.txt", "github.token"});
    }
};

TEST_F(BadConnection, ABrokenTransferIsRetriedInTheSameRun) {
    startFaultyServer();
    installGame("v1.0.61");
    const std::string zip = gameZip();
    const int64_t size = int64_t(zip.size()), half = size / 2;
    const std::string rest = "bytes=" + std::to_string(half) + "-";
    struct Case {
        const char* name;
        relserver::DownloadFaults faults;
        int64_t bytesSent;  // the body bytes of every attempt together
        std::vector<std::string> ranges;
    };
    relserver::DownloadFaults cut, ignore, etag;
    cut.cutAfterBytes = half;
    cut.cutRequests = 1;
    ignore = etag = cut;
    ignore.ignoreRange = true;
    etag.changeETag = true;
    const Case cases[] = {
        {"cut at half", cut, size, {"", rest}},
        {"host ignores Range", ignore, half + size, {"", rest}},
        {"ETag changed", etag, half + size, {"", rest}},
    };
    int tagN = 62;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "v1.0." + std::to_string(tagN++);
        publish(tag, {{kGameAsset, zip}});
        downloadFaults_ = c.faults;
        startFaultyServer();
        LauncherRun run = runLauncher();
        expectUpdatedTo(run, tag);
        EXPECT_EQ(server_->contentBytesSent(), c.bytesSent);
        EXPECT_EQ(rangesAsked(), c.ranges);
        EXPECT_NE(run.log.find("Retrying download of orrin-vale-linux.zip in 1s (attempt 2, "
                               "from byte " +
                               std::to_string(half) + "): GET http://"),
                  std::string::npos)
            << run.log;
    }
}

TEST_F(BadConnection, RetriesFollowTheRedirectAfreshAndTheTokenStaysHome) {
    startFaultyServer(kToken);
    installGame("v1.0.61");
    const std::string zip = gameZip();
    publish("v1.0.62", {{kGameAsset, zip}});
    downloadFaults_.cutAfterBytes = int64_t(zip.size()) / 3;
    downloadFaults_.cutRequests = 2;
    startFaultyServer(kToken);
    LauncherRun run = runLauncher(useTokenSource(tokenSources()[0]));
    expectUpdatedTo(run, "v1.0.62");
    EXPECT_EQ(served(kGameAsset, 302), 3);  // every attempt asked the API address first
    EXPECT_EQ(expectAuthorizationStayedHome(), 3);
    expectNoToken(run, kToken);
}

TEST_F(BadConnection, AKilledRunIsResumedByTheNextStart) {
    startFaultyServer();
    installGame("v1.0.61");
    const std::string zip = gameZip();
    publish("v1.0.62", {{kGameAsset, zip}});
    const int64_t quarter = int64_t(zip.size()) / 4;
    downloadFaults_.cutAfterBytes = quarter;
    downloadFaults_.cutRequests = 4;
    startFaultyServer();
    // Killed while it waits to retry: the first quarter is in the part.
    Started started = startLauncher({}, {"-headless"});
    waitForLog("Retrying download of orrin-vale-linux.zip");
    ASSERT_EQ(::kill(started.pid, SIGKILL), 0);
    finishLauncher(started);
    expectGameIntact("v1.0.61");
    // The first quarter at least; more if the kill came as the second attempt was writing.
    const int64_t have = fileSize(part());
    ASSERT_GE(have, quarter);

    downloadFaults_ = {};
    startFaultyServer();
    LauncherRun run = runLauncher();
    expectUpdatedTo(run, "v1.0.62");
    EXPECT_NE(run.log.find("Resuming download of orrin-vale-linux.zip from byte " +
                           std::to_string(have) + " of " + std::to_string(zip.size())),
              std::string::npos)
        << run.log;
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{"bytes=" + std::to_string(have) + "-"});
    EXPECT_EQ(server_->contentBytesSent(), int64_t(zip.size()) - have);
}

TEST_F(BadConnection, APartThatCannotBeContinuedIsReplacedByTheWholeFile) {
    startFaultyServer();
    installGame("v1.0.61");
    const std::string zip = gameZip();
    const int64_t size = int64_t(zip.size()), half = size / 8 * 4;
    struct Case {
        const char* name;
        std::function<std::string()> between;  // returns the tag the second start finds
        int64_t bytesSent;                     // by the second start
        bool resumes;
    };
    const Case cases[] = {
        {"the release's digest changed",
         [&] {
             // The next release: another game of the same size.
             publish("v1.0.63", {{kGameAsset, zipBytes({unixFile("OrrinVale", sampleGame_, 0755),
                                                        unixFile("extra.txt", "more")})}});
             return std::string("v1.0.63");
         },
         -1, false},
        {"the stitched file fails the digest",
         [&] {
             EXPECT_FALSE(writeFile(part(), std::string(size_t(half), 'z'), 0600));
             return std::string("v1.0.62");
         },
         (size - half) + size, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish("v1.0.62", {{kGameAsset, zip}});
        leaveHalfAPart(zip);
        const std::string tag = c.between();
        LauncherRun run = runLauncher();
        expectUpdatedTo(run, tag);
        EXPECT_EQ(run.log.find("Resuming download") != std::string::npos, c.resumes) << run.log;
        if (c.bytesSent >= 0) {
            EXPECT_EQ(server_->contentBytesSent(), c.bytesSent);
        }
        EXPECT_EQ(rangesAsked().front(), c.resumes ? "bytes=" + std::to_string(half) + "-" : "");
        // Back to the installed game for the next case.
        installGame("v1.0.61");
        rememberInstalledGame();
    }
}

// The service refuses the release query because the network's hourly allowance is used up, and
// its web side cannot be reached either: the player reads the limit in words, and an installed
// game still starts.
TEST_F(BadConnection, AnExhaustedRequestAllowanceIsSaidPlainly) {
    const std::string limited =
        "GitHub's hourly request limit for this network is used up (resets at ";
    struct Case {
        const char* name;
        bool installed;
        int exitCode;
        std::vector<std::string> logParts;
    };
    const Case cases[] = {
        {"no game", false, 1, {"ERROR Could not reach GitHub: " + limited, "); a token raises it"}},
        {"a game installed",
         true,
         0,
         {"Could not reach GitHub (" + limited, "); a token raises it). Starting local install.",
          "Game is running."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)removeAll(gameDir());
        if (c.installed) {
            startFaultyServer();
            installGame("v1.0.61");
        }
        ASSERT_NO_FATAL_FAILURE(server_.serve({.apiRequestsPerHour = 0}));
        api_ = server_->apiRoot();
        // GitHub's web side out of reach too: the limit is what the player reads.
        LauncherRun run = runLauncher({{"ORRIN_VALE_GITHUB_WEB", unreachableAPI()}});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(inOrder(run.log, c.logParts)) << run.log;
    }
}

// Standard error on a pseudo-terminal: the progress line is drawn there and erased at the end,
// while standard output and launcher.log read exactly as without a terminal.
TEST_F(BadConnection, TheProgressLineIsForTerminalsOnly) {
    startFaultyServer();
    installGame("v1.0.61");
    const std::string plainLog = readOr(root_ + "/launcher.log");
    publish("v1.0.62", {{kGameAsset, gameZip()}});

    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    stderrTo_ = name;
    std::string screen;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char buf[4096];
        while (reading) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            screen.append(buf, size_t(n));
        }
    });
    LauncherRun run = runLauncher();
    stderrTo_.clear();
    reading = false;
    ::close(slave);  // the reader's read ends once no writer is left
    reader.join();
    ::close(master);

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(screen.find("\r\x1b[K  "), std::string::npos) << screen;
    EXPECT_NE(screen.find("% "), std::string::npos) << screen;
    // Erased at the end: nothing of the line follows the last erase.
    size_t lastErase = screen.rfind("\r\x1b[K");
    ASSERT_NE(lastErase, std::string::npos);
    EXPECT_EQ(screen.find(" left", lastErase), std::string::npos) << screen;
    for (const std::string& text : {run.out, run.log}) {
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find(" left"), std::string::npos);
    }
    // Without a terminal (every other run here) nothing of the line appears.
    LauncherRun plain = runLauncher();
    EXPECT_EQ(plain.exitCode, 0);
    for (const std::string& text : {plain.err, plainLog}) {
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find(" left"), std::string::npos);
    }
}

}  // namespace
}  // namespace ov::testing
