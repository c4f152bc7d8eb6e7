// A game started from the root folder keeps its folder while it runs, however it was started and
// whoever started it; and a launcher that cannot lock the folder changes nothing in it. The
// built launcher as processes against the release server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "core/fsutil.h"
#include "core/strings.h"
#include "launcher_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

constexpr const char* kAlreadyRunning = "Orrin Vale is already running\n";

// Waits (bounded, about 20 seconds) until process pid is gone or only a zombie.
bool ended(int pid) {
    for (int i = 0; i < 2000; ++i) {
        const std::string stat = readOr("/proc/" + std::to_string(pid) + "/stat", "");
        const size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RunningGame : public LauncherE2E {
  protected:
    // A second release that differs from the first in a file of its own.
    std::string gameZipV2() {
        return zipBytes({unixFile("OrrinVale", sampleGame_, 0755), unixFile("data/new.txt", "v2")});
    }
};

// The launcher that started the game has ended and the game runs on; a second launcher against a
// new release neither touches the game folder nor starts another copy. Once the game is gone
// (here killed, so nothing of it is left to let go of the folder), the next start updates.
TEST_F(RunningGame, KeepsItsFolderUntilItEnds) {
    keepGames_ = true;
    publish("v1", {{kGameAsset, gameZip()}});
    startServer();
    LauncherRun first = runLauncher({{"ORRIN_VALE_SAMPLE_SECONDS", "60"}});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const int game = runningGamePid();
    ASSERT_GT(game, 0) << "the started game holds no lock";
    const std::string save = gameDir() + "/saves/slot1.sav";
    ASSERT_FALSE(mkdirAll(gameDir() + "/saves", 0755));
    ASSERT_FALSE(writeFile(save, "level 7", 0644));
    const std::vector<std::string> before = listFolder(gameDir());

    publish("v2", {{kGameAsset, gameZipV2()}});
    LauncherRun second = runLauncher();
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find(kAlreadyRunning), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Starting "), std::string::npos) << "a second copy was started";
    EXPECT_EQ(second.out.find("Orrin Vale: the tower awaits"), std::string::npos) << second.out;
    EXPECT_EQ(served(kGameAsset), 1) << "the new release was downloaded";
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1\n");
    EXPECT_EQ(listFolder(gameDir()), before);
    EXPECT_EQ(readOr(save), "level 7");
    EXPECT_EQ(runningGamePid(), game);
    EXPECT_EQ(::kill(game, 0), 0) << "the running game was ended";

    ASSERT_EQ(::kill(game, SIGKILL), 0);
    endRunningGame();  // waits until the kernel has let go of its lock
    LauncherRun third = runLauncher();
    EXPECT_EQ(third.exitCode, 0) << third.err;
    EXPECT_TRUE(inOrder(third.out, {"Updating game v1 → v2", "Game is running."})) << third.out;
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v2\n");
    EXPECT_EQ(readOr(gameDir() + "/data/new.txt"), "v2");
    EXPECT_EQ(readOr(save), "level 7");
    expectClean(third);
}

// A game that closes the descriptors it inherited lets go of the game's lock, but it still runs
// and still writes its folder: a second launcher against a new release must leave it alone all
// the same. Either the started process itself is the game (a wrapper that exec'd it), or it stays
// a shell running the game as its child. Once the game has ended, the next start updates.
TEST_F(RunningGame, GameThatClosedItsLockKeepsItsFolder) {
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"the game itself", "exec 3>&-\nexec \"$here/bin/orrin-vale\" 60\n"},
        {"a wrapper running the game",
         "exec 3>&-\n\"$here/bin/orrin-vale\" 60 &\necho $! > \"$here/child.pid\"\nwait\n"},
    };
    keepGames_ = true;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string v1 = "v" + std::to_string(++round) + ".1";
        const std::string v2 = "v" + std::to_string(round) + ".2";
        const std::string wrapper = "#!/bin/sh\nhere=$(dirname \"$0\")\n" + c.script;
        publish(v1, {{kGameAsset, zipBytes({unixFile("OrrinVale", wrapper, 0755),
                                            unixFile("bin/orrin-vale", sampleGame_, 0755)})}});
        startServer();
        LauncherRun first = runLauncher();
        ASSERT_EQ(first.exitCode, 0) << first.err;
        ASSERT_NE(first.out.find("Game is running."), std::string::npos) << first.out;
        const std::string note = readOr(root_ + "/.game.lock", "");
        ASSERT_TRUE(hasPrefix(note, "game pid ")) << note;
        const int started = std::atoi(note.c_str() + 9);
        ASSERT_EQ(runningGamePid(), -1) << "the game still holds its lock; nothing is tested";
        const int child = std::atoi(readOr(gameDir() + "/child.pid", "0").c_str());
        const std::string save = gameDir() + "/saves/slot1.sav";
        ASSERT_FALSE(mkdirAll(gameDir() + "/saves", 0755));
        ASSERT_FALSE(writeFile(save, "level 7", 0644));
        const std::vector<std::string> before = listFolder(gameDir());

        publish(v2, {{kGameAsset, gameZipV2()}});
        LauncherRun second = runLauncher();
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_NE(second.out.find(kAlreadyRunning), std::string::npos) << second.out;
        EXPECT_EQ(second.out.find("Updating game"), std::string::npos) << second.out;
        EXPECT_EQ(second.out.find("Starting "), std::string::npos) << "a second copy was started";
        EXPECT_EQ(readOr(gameDir() + "/.version"), v1 + "\n");
        EXPECT_EQ(listFolder(gameDir()), before);
        EXPECT_EQ(readOr(save), "level 7");

        for (int pid : {child, started}) {
            if (pid > 0) ::kill(pid, SIGKILL);
        }
        for (int pid : {child, started}) EXPECT_TRUE(pid <= 0 || ended(pid)) << pid;
        LauncherRun third = runLauncher();
        EXPECT_EQ(third.exitCode, 0) << third.err;
        EXPECT_TRUE(inOrder(third.out, {"Updating game " + v1 + " → " + v2, "Game is running."}))
            << third.out;
        EXPECT_EQ(readOr(gameDir() + "/.version"), v2 + "\n");
        EXPECT_EQ(readOr(save), "level 7");
        endRunningGame();
        stopServer();
    }
}

// A lock file that cannot be locked (here a folder in its place) is no reason to go on without
// the lock: two launchers racing on the folder against a new release both change nothing, say
// why, and exactly one of them starts the installed game.
TEST_F(RunningGame, UnusableRootLockChangesNothing) {
    publish("v1", {{kGameAsset, gameZip()}});
    startServer();
    ASSERT_EQ(runLauncher().exitCode, 0);
    endRunningGame();
    const std::string lock = root_ + "/.launcher.lock";
    ASSERT_FALSE(removeAll(lock));
    ASSERT_FALSE(mkdirAll(lock, 0755));
    const std::string cache = readOr(root_ + "/.release-cache.json", "");
    const std::vector<std::string> rootBefore = listFolder(root_);

    publish("v2", {{kGameAsset, gameZipV2()}});
    keepGames_ = true;
    Started a = startLauncher({}, {"-headless"});
    Started b = startLauncher({}, {"-headless"});
    const std::vector<LauncherRun> runs = {finishLauncher(a), finishLauncher(b)};
    int started = 0;
    for (const LauncherRun& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Cannot lock " + lock +
                               ": is a directory. Remove it or fix its permissions; the game was "
                               "not updated.\n"),
                  std::string::npos)
            << run.out;
        if (run.out.find("Game is running.") != std::string::npos) ++started;
    }
    EXPECT_EQ(started, 1) << runs[0].out << runs[1].out;
    EXPECT_EQ(served("/releases/latest") + served("/releases/latest", 304), 1)
        << "a launcher asked for the release without the lock";
    EXPECT_EQ(served(kGameAsset), 1);
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1\n");
    EXPECT_TRUE(readOr(gameDir() + "/OrrinVale") == sampleGame_);
    EXPECT_EQ(listFolder(gameDir()), (std::vector<std::string>{".version", "OrrinVale"}));
    EXPECT_EQ(readOr(root_ + "/.release-cache.json", ""), cache);
    EXPECT_EQ(listFolder(root_), rootBefore);
}

}  // namespace
}  // namespace ov::testing
