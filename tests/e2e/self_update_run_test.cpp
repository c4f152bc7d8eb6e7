// The launcher replacing itself: from a release that carries a newer launcher, from a staged
// file left by an earlier run, and the cases where it must not.
#include <gtest/gtest.h>

#include "core/buildinfo.h"
#include "core/fsutil.h"
#include "core/target.h"
#include "launcher_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

constexpr const char* kLauncherAsset = "orrin-vale-launcher-linux.zip";

class SelfUpdateRun : public LauncherE2E {
  protected:
    std::string nextTag() const { return "v" + nextVersion(); }
    std::string banner(const std::string& version) const {
        return "Orrin Vale launcher " + version + "\n";
    }
    // Whether the launcher asset was fetched exactly once: whole, or as ranges over several
    // connections after a one-byte probe, as a large one is.
    bool launcherFetchedOnce() const {
        const std::string zip = readOr(tagDir(nextTag()) + "/" + kLauncherAsset);
        const auto sent = server_->bytesPerAsset();
        const auto it = sent.find(kLauncherAsset);
        const int64_t n = it == sent.end() ? 0 : it->second;
        return n == int64_t(zip.size()) || n == int64_t(zip.size()) + 1;
    }
};

// However the console session was asked for, the launcher it hands over to is one too. Run
// without a display: a new launcher that came up as a window would fail there and start no game.
struct ConsoleBy {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
};

void PrintTo(const ConsoleBy& c, std::ostream* os) { *os << c.name; }

class ConsoleHandOver : public SelfUpdateRun, public ::testing::WithParamInterface<ConsoleBy> {};

TEST_P(ConsoleHandOver, NewerLauncherInReleaseRestartsIntoIt) {
    const std::string next = nextLauncherBytes();
    publish(nextTag(), {{kGameAsset, gameZip()}, {kLauncherAsset, launcherZip(next)}});
    startServer();

    LauncherRun run = runLauncher(GetParam().env, GetParam().args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The new launcher runs on by itself; its end is the game's start.
    std::string log = waitForLog("Game is running.");
    EXPECT_TRUE(inOrder(
        log, {banner(build::version), "Updating game (none) → " + nextTag(), "Updating launcher…\n",
              "Launcher updated. Restarting…\n", banner(nextVersion()),
              "Game is up to date (" + nextTag() + ")", "Game is running."}))
        << log;
    EXPECT_EQ(occurrences(log, "Starting "), 1) << "only the new launcher starts the game";
    EXPECT_EQ(occurrences(log, "Updating launcher"), 1);
    EXPECT_TRUE(launcherFetchedOnce());
    EXPECT_EQ(served(kGameAsset), 1);
    EXPECT_TRUE(readOr(exe()) == next) << "the launcher was not swapped";
    EXPECT_TRUE(readOr(exe() + ".old") == launcherBytes());
    EXPECT_EQ(fileMode(exe()), 0755);
    EXPECT_EQ(readOr(root_ + "/.launcher-version"), nextTag() + "\n");
    expectClean(run);
}

TEST_P(ConsoleHandOver, StagedLauncherIsAppliedBeforeAnythingElse) {
    publish(nextTag(), {{kGameAsset, gameZip()}});
    startServer();
    const std::string next = nextLauncherBytes();
    ASSERT_FALSE(writeFile(exe() + ".new", next, 0755));
    ASSERT_FALSE(writeFile(exe() + ".old", "a leftover from an earlier swap", 0755));

    LauncherRun run = runLauncher(GetParam().env, GetParam().args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string log = waitForLog("Game is running.");
    // Nothing between the start-up lines and the hand-over; the new launcher does the rest.
    EXPECT_EQ(log.rfind(banner(build::version) + "OS=" + kTargetOS + " arch=" + kTargetArch +
                            " repo=Maelbrook/orrin-vale\nApplying staged launcher update\n" +
                            banner(nextVersion()),
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("Game is running."), std::string::npos) << log;
    EXPECT_TRUE(readOr(exe()) == next);
    EXPECT_TRUE(readOr(exe() + ".old") == launcherBytes()) << "leftover .old not replaced";
    EXPECT_FALSE(pathExists(exe() + ".new"));
    expectClean(run);
}

INSTANTIATE_TEST_SUITE_P(, ConsoleHandOver,
                         ::testing::Values(ConsoleBy{"Argument", {{"DISPLAY", ""}}, {"-headless"}},
                                           ConsoleBy{"Environment",
                                                     {{"DISPLAY", ""},
                                                      {"ORRIN_VALE_LAUNCHER_HEADLESS", "1"}},
                                                     {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateRun, LauncherArchiveWithoutProgramIsSkipped) {
    publish(nextTag(), {{kGameAsset, gameZip()},
                        {kLauncherAsset, zipBytes({unixFile("README.txt", "nothing to run")})}});
    startServer();
    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(
        inOrder(run.log, {"Updating launcher…\n", "launcher update skipped: zip had no binary\n",
                          "Game is running."}))
        << run.log;
    EXPECT_FALSE(pathExists(root_ + "/.launcher-version"));
    EXPECT_TRUE(readOr(exe()) == launcherBytes());
    expectClean(run);
}

TEST_F(SelfUpdateRun, SameReleaseTwiceDownloadsTheLauncherOnce) {
    // A launcher asset identical to the running launcher, under a tag its version does not name.
    publish(nextTag(), {{kGameAsset, gameZip()}, {kLauncherAsset, launcherZip(launcherBytes())}});
    startServer();
    LauncherRun first = runLauncher();
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.log.find("Launcher already matches " + nextTag() + "\n"), std::string::npos)
        << first.log;
    expectClean(first);

    LauncherRun second = runLauncher();
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(occurrences(second.log, "Updating launcher"), 1);
    EXPECT_TRUE(launcherFetchedOnce());
    EXPECT_EQ(readOr(root_ + "/.launcher-version"), nextTag() + "\n");
    expectClean(second);
}

// Launchers that cannot run here: the previous launcher is put back and carries on, the game
// starts, and the release is not fetched again while it stays the latest.
struct BrokenLauncher {
    const char* name;
    std::string (*bytes)();
    std::string (*reason)(const std::string& exe);
};

void PrintTo(const BrokenLauncher& b, std::ostream* os) { *os << b.name; }

const BrokenLauncher kBrokenLaunchers[] = {
    {"TextFile", [] { return std::string("this is a text file, not a program\n"); },
     [](const std::string& exe) { return "fork/exec " + exe + ": exec format error"; }},
    {"AbortsAtStart",
     [] {
         Result<std::string> b = readFile(OV_ABORT_AT_START_PATH);
         return b ? *b : std::string();
     },
     [](const std::string&) { return std::string("signal: aborted"); }},
};

class BrokenLauncherRun : public SelfUpdateRun,
                          public ::testing::WithParamInterface<BrokenLauncher> {
  protected:
    std::string rolledBack() const {
        return "launcher " + nextTag() + " did not start (" + GetParam().reason(exe()) +
               "); the previous launcher is back\n";
    }
    void expectOldLauncherInPlace() {
        EXPECT_TRUE(readOr(exe()) == launcherBytes()) << "the previous launcher is not back";
        EXPECT_EQ(fileMode(exe()), 0755);
        EXPECT_FALSE(pathExists(exe() + ".new"));
        EXPECT_FALSE(pathExists(exe() + ".old"));
        EXPECT_EQ(readOr(root_ + "/.launcher-version"), nextTag() + "\n");
    }
};

TEST_P(BrokenLauncherRun, FromTheReleaseIsRolledBack) {
    const std::string broken = GetParam().bytes();
    ASSERT_FALSE(broken.empty());
    publish(nextTag(), {{kGameAsset, gameZip()}, {kLauncherAsset, launcherZip(broken)}});
    startServer();

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(inOrder(run.log, {"Updating launcher…\n", "Launcher updated. Restarting…\n",
                                  "launcher update skipped: restart failed, continuing with this "
                                  "launcher: " +
                                      rolledBack(),
                                  "Game is running."}))
        << run.log;
    EXPECT_EQ(occurrences(run.log, "Game is running."), 1) << run.log;
    expectOldLauncherInPlace();
    expectClean(run);

    // The next start keeps the launcher it has and does not fetch the same release again.
    LauncherRun again = runLauncher();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(occurrences(again.log, "Updating launcher"), 1) << again.log;
    EXPECT_TRUE(launcherFetchedOnce());
    expectOldLauncherInPlace();
    expectClean(again);
}

TEST_P(BrokenLauncherRun, StagedIsRolledBackAtStart) {
    const std::string broken = GetParam().bytes();
    ASSERT_FALSE(broken.empty());
    publish(nextTag(), {{kGameAsset, gameZip()}});
    startServer();
    ASSERT_FALSE(writeFile(exe() + ".new", broken, 0755));
    ASSERT_FALSE(writeFile(root_ + "/.launcher-version", nextTag() + "\n", 0644));

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(
        inOrder(run.log, {"Applying staged launcher update\n",
                          "staged launcher update failed: " + rolledBack(), "Game is running."}))
        << run.log;
    expectOldLauncherInPlace();
    expectClean(run);
}

INSTANTIATE_TEST_SUITE_P(, BrokenLauncherRun, ::testing::ValuesIn(kBrokenLaunchers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ov::testing
