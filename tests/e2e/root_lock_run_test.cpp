// Launchers that meet on one root folder (a player double-clicking twice), launchers killed
// half-way, and what a swap cut in half leaves: the built launcher as processes, timed by what
// they leave on disk and in their output, never by the clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/file_lock.h"
#include "core/strings.h"
#include "launcher_fixture.h"
#include "rootdir/root_lock.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

constexpr const char* kWaiting = "Another launcher is updating this folder; waiting";
// Enough files that unpacking takes a while: the window in which a second launcher starts.
constexpr int kDataFiles = 6000;

std::string dataName(int i) {
    return "data/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt";
}
std::string dataContent(int i) {
    return "content of file " + std::to_string(i) + "\n" + std::string(2048, char('a' + i % 26));
}

// Waits (bounded, about 60 seconds) until cond holds.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 60000 && !cond(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

class TwoLaunchers : public LauncherE2E {
  protected:
    std::string bigGameZip() {
        std::vector<ZipEntry> entries = {unixFile("OrrinVale", sampleGame_, 0755)};
        for (int i = 0; i < kDataFiles; ++i)
            entries.push_back(unixFile(dataName(i), dataContent(i)));
        return zipBytes(entries);
    }

    // The scratch folder a launcher unpacks the game into, once it holds files; "" if none
    // appeared in time.
    std::string unpackingFolder() {
        std::string found;
        eventually([&] {
            for (const std::string& name : listFolder(root_)) {
                const std::string path = root_ + "/" + name;
                if (hasPrefix(name, ".game.incoming-") && !listFolder(path).empty()) {
                    found = path;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The game folder holds exactly the big game: every file, each with its content.
    void expectCompleteGame(const std::string& tag) {
        EXPECT_EQ(readOr(gameDir() + "/.version"), tag + "\n");
        EXPECT_TRUE(readOr(gameDir() + "/OrrinVale") == sampleGame_);
        int missing = 0, wrong = 0;
        for (int i = 0; i < kDataFiles; ++i) {
            Result<std::string> got = readFile(gameDir() + "/" + dataName(i));
            if (!got) {
                ++missing;
            } else if (*got != dataContent(i)) {
                ++wrong;
            }
        }
        EXPECT_EQ(missing, 0) << "files missing from the installed game";
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(listFolder(gameDir()),
                  (std::vector<std::string>{".version", "OrrinVale", "data"}));
    }
};

// The second launcher must neither clean up nor resume what the first is writing: it waits, says
// so and who holds the folder, and once it may go on it finds the game the first one started
// running and leaves it alone. A second launcher closed while it waits changes nothing.
TEST_F(TwoLaunchers, SecondLauncherWaitsWhileTheFirstUnpacks) {
    publish("v2", {{kGameAsset, bigGameZip()}});
    startServer();

    Started first = startLauncher({}, {"-headless"});
    ASSERT_NE(unpackingFolder(), "") << "the first launcher never began unpacking";
    Started closed = startLauncher({}, {"-headless"});
    Started patient = startLauncher({}, {"-headless"});
    EXPECT_NE(waitForFile(closed.outPath, kWaiting), "");
    ::kill(closed.pid, SIGKILL);  // the player closes the second console
    finishLauncher(closed);
    EXPECT_NE(waitForFile(patient.outPath, kWaiting), "");

    LauncherRun run = finishLauncher(first);
    LauncherRun second = finishLauncher(patient);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(inOrder(run.out, {"Updating game (none) → v2", "Starting ", "Game is running."}))
        << run.out;
    EXPECT_EQ(run.out.find(kWaiting), std::string::npos) << run.out;
    expectCompleteGame("v2");

    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(inOrder(second.out,
                        {std::string(kWaiting) + "\n",
                         "The folder is held by process " + std::to_string(first.pid) + " since ",
                         "Orrin Vale is already running\n"}))
        << second.out;
    EXPECT_EQ(second.out.find("Starting "), std::string::npos) << "a second copy of the game";
    EXPECT_EQ(served(kGameAsset), 1) << "the second launcher downloaded the game again";
    expectClean(run);
}

// A launcher that holds the folder and never lets go (stopped, hung; here this test holds the
// lock) is waited for only so long: then the waiting one says who holds the folder and starts the
// installed game as it would offline, changing nothing in the folder and asking nothing of the
// release service.
TEST_F(TwoLaunchers, StuckHolderIsWaitedForOnlySoLong) {
    publish("v1", {{kGameAsset, gameZip()}});
    startServer();
    ASSERT_EQ(runLauncher().exitCode, 0);
    endRunningGame();
    publish("v2", {{kGameAsset, bigGameZip()}});
    const int queries = served("/releases/latest") + served("/releases/latest", 304);

    Result<FileLock> stuck = FileLock::acquire(root_ + "/.launcher.lock");
    ASSERT_TRUE(stuck) << stuck.error().message();
    recordLockHolder(stuck->fd(), static_cast<long>(::getpid()));
    const std::vector<std::string> before = listFolder(root_);
    const std::string holder = "process " + std::to_string(::getpid()) + " since ";
    Started started = startLauncher({{"ORRIN_VALE_TEST_LOCK_WAIT_MS", "400"}}, {"-headless"});
    LauncherRun run = finishLauncher(started, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(inOrder(run.out, {std::string(kWaiting) + "\n", "The folder is held by " + holder,
                                  "Another launcher (" + holder,
                                  " has held this folder for 400 ms and may be stuck; the game was "
                                  "not updated. Close that launcher, or end process " +
                                      std::to_string(::getpid()) + ", and start again to update.\n",
                                  "Starting local install.\n", "Game is running.\n"}))
        << run.out;
    EXPECT_EQ(served("/releases/latest") + served("/releases/latest", 304), queries)
        << "the release was asked for without the folder's lock";
    EXPECT_EQ(served(kGameAsset), 1);
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1\n");
    EXPECT_EQ(listFolder(root_), before);
    stuck->release();
}

// A launcher killed in the middle of its update holds nothing: the next start does not wait,
// cleans up what the dead one left, and installs the whole game.
TEST_F(TwoLaunchers, KilledLauncherLeavesNoLockBehind) {
    publish("v2", {{kGameAsset, bigGameZip()}});
    startServer();

    Started first = startLauncher({}, {"-headless"});
    const std::string leftover = unpackingFolder();
    ASSERT_NE(leftover, "");
    ::kill(first.pid, SIGKILL);
    finishLauncher(first);
    ASSERT_TRUE(pathExists(leftover));
    (void)removeAll(tmpdir_);  // the dead launcher's download; not what this test is about
    ASSERT_FALSE(mkdirAll(tmpdir_, 0755));

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find(kWaiting), std::string::npos) << run.out;
    EXPECT_FALSE(pathExists(leftover));
    expectCompleteGame("v2");
    expectClean(run);
}

// A crash between the two renames of a swap (a file system without an atomic exchange, or an
// older launcher) left the installed game moved aside and no game folder. The next start puts it
// back: without network it starts the old game, with network it finds it current.
TEST_F(TwoLaunchers, GameMovedAsideByACutSwapIsPutBack) {
    publish("v1", {{kGameAsset, gameZip()}});
    startServer();
    ASSERT_EQ(runLauncher().exitCode, 0);
    const std::string aside = root_ + "/.game.previous-2718";
    ASSERT_EQ(::rename(gameDir().c_str(), aside.c_str()), 0);
    ASSERT_FALSE(mkdirAll(root_ + "/.game.incoming-2719/half", 0755));

    stopServer();
    LauncherRun offline = runLauncher();
    EXPECT_EQ(offline.exitCode, 0) << offline.err;
    EXPECT_TRUE(inOrder(offline.out, {"Put " + aside + " back as " + gameDir() +
                                          ": an earlier update stopped half-way through its swap\n",
                                      "Starting local install.", "Game is running."}))
        << offline.out;
    expectClean(offline);
    // The game the launcher started runs on without the folder's lock.
    Result<FileLock> free = FileLock::acquire(root_ + "/.launcher.lock",
                                              [] { ADD_FAILURE() << "the lock outlived the run"; });
    ASSERT_TRUE(free) << free.error().message();
    free->release();

    ASSERT_EQ(::rename(gameDir().c_str(), aside.c_str()), 0);
    startServer();
    LauncherRun online = runLauncher();
    EXPECT_EQ(online.exitCode, 0) << online.err;
    EXPECT_NE(online.out.find("Game is up to date (v1)\n"), std::string::npos) << online.out;
    EXPECT_EQ(served(kGameAsset), 0) << "the game was downloaded again";
    expectClean(online);
}

}  // namespace
}  // namespace ov::testing
