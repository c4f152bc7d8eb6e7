#include "startup/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/fsutil.h"
#include "core/log.h"
#include "startup/environment.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

void consoleMode() {
    static char prog[] = "launcher", headless[] = "-headless";
    static char* argv[] = {prog, headless};
    setCommandLine(2, argv);
}

void windowMode() {
    static char prog[] = "launcher";
    static char* argv[] = {prog};
    setCommandLine(1, argv);
    ::unsetenv("ORRIN_VALE_LAUNCHER_HEADLESS");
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
            ::setenv("ORRIN_VALE_LAUNCHER_NOPAUSE", "1", 1);
            consoleMode();
            resetLogForTesting(STDOUT_FILENO);
            fatal("locate launcher: %s", "cannot find executable path");
        },
        testing::ExitedWithCode(1), "^locate launcher: cannot find executable path\n$");
}

TEST(FatalDeathTest, AfterTheLogOpenedWritesErrorLine) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the parent's temp folder
    TempDir root;
    EXPECT_EXIT(
        {
            ::setenv("ORRIN_VALE_LAUNCHER_NOPAUSE", "yes", 1);
            consoleMode();
            setupLog(root.path());
            logf("Starting %s", "/x/game");
            fatal("%s", "update game: download 404 Not Found");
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
            ::unsetenv("ORRIN_VALE_LAUNCHER_NOPAUSE");
            consoleMode();
            stdinFrom("\n", /*keepWriterOpen=*/true);  // a pause that did not stop at the line feed would hang
            pauseExit(1);
        },
        testing::ExitedWithCode(1), "^\nPress Enter to close\\.\\.\\.$");
    EXPECT_EXIT(
        {
            ::unsetenv("ORRIN_VALE_LAUNCHER_NOPAUSE");
            consoleMode();
            stdinFrom("", /*keepWriterOpen=*/false);  // end of input also ends the wait
            pauseExit(0);
        },
        testing::ExitedWithCode(0), "Press Enter to close");
}

TEST(PauseExitDeathTest, NoWaitWithNoPauseOrInWindowMode) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the parent's temp folder
    // Standard input stays open and empty: any wait would hang the test.
    EXPECT_EXIT(
        {
            ::setenv("ORRIN_VALE_LAUNCHER_NOPAUSE", "0", 1);  // any non-empty value
            consoleMode();
            stdinFrom("", true);
            pauseExit(1);
        },
        testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(
        {
            ::unsetenv("ORRIN_VALE_LAUNCHER_NOPAUSE");
            windowMode();
            stdinFrom("", true);
            pauseExit(1);
        },
        testing::ExitedWithCode(1), "^$");
}

TEST(GithubHint, Table) {
    const std::string privateHint =
        "GitHub returned 404 — this repo is private, so the launcher cannot see releases without a "
        "token.\n\n1. GitHub → Settings → Developer settings → Personal access tokens\n2. Create a "
        "token with repo (Contents: Read) scope\n3. Save it as github_token.txt next to "
        "orrin-vale-launcher.exe\n4. Run the launcher again.\n\n";
    struct Case { std::string err, token, want; } cases[] = {
        {"github 404 Not Found: {\"message\":\"Not Found\"}", "",
         privateHint + "github 404 Not Found: {\"message\":\"Not Found\"}"},
        {"github 404 Not Found: x", "secret", "Could not reach GitHub: github 404 Not Found: x"},
        {"connection refused", "", "Could not reach GitHub: connection refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(githubHint(errorf("%s", c.err.c_str()), c.token), c.want);
}

}  // namespace
}  // namespace ov
