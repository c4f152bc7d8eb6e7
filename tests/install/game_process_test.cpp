/*
 * Runs small shell scripts as the game and checks how a start is watched, reported and logged.
 * runGame takes the launcher root, looks for the executable in its game folder and returns an
 * error if the script ends within the limit or cannot be started. startGame and waitForGame are
 * also driven directly, without that search. The fixture opens the log in a fresh temporary root
 * for each test, so expectations on the log text see that test's lines alone.
 */
#include "install/game_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/fsutil.h"
#include "core/log.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// A game killed by a signal has no exit status of its own, so those cases pass -1 as the code.
std::string closedMessage(int code, const std::string& why) {
    return "game closed immediately (exit " + std::to_string(code) + "): " + why +
           "\nCheck launcher.log next to this exe";
}

// A launcher root with its log open, and helpers to install a shell-script game.
class GameProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { setupLog(dir.path()); }
    // TearDown runs before the fixture's members are destroyed, so the log is reset while its
    // folder still exists.
    void TearDown() override { resetLogForTesting(STDOUT_FILENO); }

    std::string gameDir() const { return dir.path() + "/game"; }
    std::string gamePath() const { return gameDir() + "/orrin-vale"; }
    // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
    // goes on.
    void installGame(const std::string& body, mode_t perm = 0755) {
        ASSERT_FALSE(mkdirAll(gameDir(), 0755));
        ASSERT_FALSE(writeFile(gamePath(), "#!/bin/sh\n" + body + "\n", perm));
    }
    // A log that cannot be read gives the same "" as an empty one.
    std::string logText() const {
        Result<std::string> r = readFile(dir.path() + "/launcher.log");
        return r ? *r : "";
    }

    TempDir dir;
};

TEST_F(GameProcessTest, EndingWithinTheWatchIsReported) {
    const struct {
        const char* body;
        std::string want;
    } cases[] = {
        {"exit 0", closedMessage(0, "exited 0")},
        {"exit 2", closedMessage(2, "exit status 2")},
        {"kill -KILL $$", closedMessage(-1, "signal: killed")},
        {"kill -TERM $$", closedMessage(-1, "signal: terminated")},
    };
    for (const auto& c : cases) {
        // Each pass overwrites the script but not the log, which gathers lines from all four
        // cases; the checks after the loop therefore search it instead of comparing it whole.
        installGame(c.body);
        const auto start = std::chrono::steady_clock::now();
        Error err = runGame(dir.path(), 20s);
        EXPECT_EQ(err.message(), c.want) << c.body;
        // The watch ends as soon as the game does, not at the limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << c.body;
    }
    EXPECT_NE(logText().find("Starting " + gamePath() + "\n"), std::string::npos);
    EXPECT_EQ(logText().find("Game is running."), std::string::npos);
}

TEST_F(GameProcessTest, GameStillRunningAfterWatchIsStarted) {
    installGame("sleep 2; exit 1");
    // An Error converts to true when it holds a failure, so EXPECT_FALSE means success. The
    // script's exit 1 comes long after the 200 ms watch and is not reported.
    EXPECT_FALSE(runGame(dir.path(), 200ms));
    EXPECT_EQ(logText(), "Starting " + gamePath() + "\nGame is running.\n");
}

TEST_F(GameProcessTest, NoGameInstalled) {
    ASSERT_FALSE(mkdirAll(gameDir(), 0755));
    ASSERT_FALSE(writeFile(gameDir() + "/readme.txt", "not a game", 0644));
    Error err = runGame(dir.path(), 1s);
    EXPECT_EQ(err.message(), "no game found in " + gameDir() +
                                 " — wait for a GitHub release or copy a build into that folder");
    // The search fails before the "Starting" line is written.
    EXPECT_EQ(logText(), "");
}

// The named candidate is taken even without execute bits; the start then fails.
TEST_F(GameProcessTest, GameWithoutExecutePermissionFailsToStart) {
    ASSERT_FALSE(mkdirAll(gameDir(), 0755));
    ASSERT_FALSE(writeFile(gameDir() + "/OrrinVale", "#!/bin/sh\nexit 0\n", 0644));
    Error err = runGame(dir.path(), 1s);
    EXPECT_EQ(err.message(), "start game: exec " + gameDir() + "/OrrinVale: permission denied");
    // The outer message adds "start game: " for the user, while the cause keeps the bare exec
    // error.
    ASSERT_NE(err.cause(), nullptr);
    EXPECT_EQ(err.cause()->message(), "exec " + gameDir() + "/OrrinVale: permission denied");
    EXPECT_EQ(logText(), "Starting " + gameDir() + "/OrrinVale\n");
}

TEST_F(GameProcessTest, StartGameReportsMissingExecutable) {
    GameCmd cmd{dir.path() + "/absent", {dir.path() + "/absent"}, dir.path()};
    Result<GameProcess> proc = startGame(cmd);
    ASSERT_FALSE(proc.ok());
    EXPECT_EQ(proc.error().message(), "exec " + dir.path() + "/absent: no such file or directory");
}

// Captures the process's standard output into a file while alive.
class StdoutCapture {
  public:
    explicit StdoutCapture(const std::string& path) {
        // Text still buffered belongs to the old target, so it is flushed before the descriptor
        // changes. The descriptor itself is replaced, not just the stream, because a child process
        // inherits the descriptor.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() {
        // Without this flush, buffered text would land on the restored output and be missing from
        // the file.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

  private:
    int saved_ = -1;
};

// The game runs from its own folder, reads nothing from the launcher's input, and writes to the
// launcher's console but not into the log.
TEST_F(GameProcessTest, GameRunsInItsFolderWithLauncherOutput) {
    // The relative beside.txt is found only if the script's working directory is the game folder.
    installGame(
        "echo \"out: $(cat beside.txt)\"\n"
        "if read line; then echo \"stdin: $line\"; else echo 'stdin: empty'; fi\n"
        "echo \"args: $#\"\n"
        "exit 0");
    ASSERT_FALSE(writeFile(gameDir() + "/beside.txt", "found-beside", 0644));
    const std::string captured = dir.path() + "/stdout.txt";
    Error err;
    {
        // The inner scope restores the output before the file is read and before expectations
        // print.
        StdoutCapture capture(captured);
        err = runGame(dir.path(), 20s);
    }
    EXPECT_EQ(err.message(), closedMessage(0, "exited 0"));
    Result<std::string> out = readFile(captured);
    ASSERT_TRUE(out.ok());
    EXPECT_NE(out->find("out: found-beside\nstdin: empty\nargs: 0\n"), std::string::npos) << *out;
    EXPECT_NE(out->find("Starting "), std::string::npos);  // the log's console side is there too
    EXPECT_EQ(logText().find("found-beside"), std::string::npos);
}

TEST_F(GameProcessTest, WaitGivesUpAtLimitWithoutStoppingTheGame) {
    const std::string flag = dir.path() + "/done";
    GameCmd cmd{"/bin/sh", {"/bin/sh", "-c", "sleep 0.5; touch '" + flag + "'"}, dir.path()};
    Result<GameProcess> proc = startGame(cmd);
    ASSERT_TRUE(proc.ok()) << proc.error().message();
    Result<GameOutcome> early = waitForGame(*proc, 50ms);
    ASSERT_TRUE(early.ok()) << early.error().message();
    EXPECT_EQ(early->state, GameOutcome::State::StillRunning);
    EXPECT_EQ(early->text(), "");
    EXPECT_EQ(proc->exitCode(), -1);
    // The background wait still sees the exit: the game was left to finish.
    for (int i = 0; i < 100 && proc->exitCode() != 0; ++i) std::this_thread::sleep_for(50ms);
    // The loop above polls for at most 100 × 50 ms, five seconds, while the script needs about
    // half a second.
    EXPECT_EQ(proc->exitCode(), 0);
    EXPECT_TRUE(pathExists(flag));
}

}  // namespace
}  // namespace ov
