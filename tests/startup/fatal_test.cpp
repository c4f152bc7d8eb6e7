#include "startup/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/fsutil.h"
#include "core/log.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

launcherEnv settings(LaunchMode mode, bool noPause) {
    launcherEnv env;
    env.mode = mode;
    env.noPause = noPause;
    return env;
}

// Standard input for the dying child: a pipe holding text, its writer closed or kept open.
void stdinFrom(const char* text, bool keepWriterOpen) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    ssize_t ignored = ::write(fds[1], text, std::strlen(text));
    (void)ignored;
    if (!keepWriterOpen) ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
}

TEST(FatalDeathTest, BeforeTheLogOpened) {
    EXPECT_EXIT(
        {
            const launcherEnv env = settings(LaunchMode::Console, /*noPause=*/true);
            resetLogForTesting(STDOUT_FILENO);
            fatal(env, "locate launcher: %s", "cannot find executable path");
        },
        testing::ExitedWithCode(1), "^locate launcher: cannot find executable path\n$");
}

TEST(FatalDeathTest, AfterTheLogOpenedWritesErrorLine) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the parent's temp folder
    TempDir root;
    EXPECT_EXIT(
        {
            const launcherEnv env = settings(LaunchMode::Console, /*noPause=*/true);
            setupLog(root.path());
            logf("Starting %s", "/x/game");
            fatal(env, "%s", "update game: download 404 Not Found");
        },
        testing::ExitedWithCode(1), "^update game: download 404 Not Found\n$");
    auto log = readFile(root.path() + "/launcher.log");
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(*log, "Starting /x/game\nERROR update game: download 404 Not Found\n");
}

TEST(PauseExitDeathTest, ConsoleWaitsForOneLine) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the parent's temp folder
    EXPECT_EXIT(
        {
            const launcherEnv env = settings(LaunchMode::Console, /*noPause=*/false);
            stdinFrom(
                "\n",
                /*keepWriterOpen=*/true);  // a pause that did not stop at the line feed would hang
            pauseExit(env, 1);
        },
        testing::ExitedWithCode(1), "^\nPress Enter to close\\.\\.\\.$");
    EXPECT_EXIT(
        {
            const launcherEnv env = settings(LaunchMode::Console, /*noPause=*/false);
            stdinFrom("", /*keepWriterOpen=*/false);  // end of input also ends the wait
            pauseExit(env, 0);
        },
        testing::ExitedWithCode(0), "Press Enter to close");
}

TEST(PauseExitDeathTest, NoWaitWithNoPauseOrInWindowMode) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the parent's temp folder
    // Standard input stays open and empty: any wait would hang the test.
    for (const launcherEnv& env : {settings(LaunchMode::Console, /*noPause=*/true),
                                   settings(LaunchMode::Window, /*noPause=*/false),
                                   settings(LaunchMode::Demo, /*noPause=*/false)}) {
        EXPECT_EXIT(
            {
                stdinFrom("", true);
                pauseExit(env, 1);
            },
            testing::ExitedWithCode(1), "^$");
    }
}

}  // namespace
}  // namespace ov
