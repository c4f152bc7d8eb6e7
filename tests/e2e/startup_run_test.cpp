// How the launcher settles where it lives and refuses to run from inside an archive, seen from
// outside: started by relative paths, from zip folders, with a log it cannot open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fsutil.h"
#include "launcher_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

// It names the launcher asset of the build under test, this system's.
const std::string kZipMessage =
    "Don't run the launcher from inside the zip.\n"
    "Extract orrin-vale-launcher-linux.zip to a folder, then double-click "
    "orrin-vale-launcher.";

class StartupRun : public LauncherE2E {
  protected:
    // Runs program (possibly relative to the working folder) against a service nobody answers.
    ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd) {
        ProcessSpec proc;
        proc.program = program;
        proc.args = args;
        proc.cwd = cwd;
        proc.env = {{"PATH", "/usr/bin:/bin"},
                    {"TMPDIR", tmpdir_},
                    {"ORRIN_VALE_LAUNCHER_NOPAUSE", "1"},
                    {"ORRIN_VALE_GITHUB_API", unreachableAPI()}};
        proc.stdoutPath = tmp_.path() + "/out" + std::to_string(++n_);
        proc.stderrPath = tmp_.path() + "/err" + std::to_string(n_);
        return runProcess(proc);
    }
    int n_ = 0;
};

TEST_F(StartupRun, RelativeStartKeepsEverythingInTheRootFolder) {
    // The working folder is a sibling of the root folder; the path goes up and through a "./".
    ProcessResult first = run("../root/./orrin-vale-launcher", {"-headless"}, cwd_);
    ASSERT_EQ(first.exitCode, 1) << first.err;
    EXPECT_EQ(first.err.rfind("Could not reach GitHub: ", 0), 0u) << first.err;
    EXPECT_EQ(listFolder(cwd_), std::vector<std::string>{}) << "wrote into the working folder";
    std::string log = readOr(root_ + "/launcher.log", "");
    EXPECT_TRUE(inOrder(
        log, {"Orrin Vale launcher 1.0.61\n", "OS=linux arch=amd64 repo=Maelbrook/orrin-vale\n",
              "ERROR Could not reach GitHub: "}))
        << log;

    ProcessResult second = run("../root/orrin-vale-launcher", {"-headless"}, cwd_);
    ASSERT_EQ(second.exitCode, 1);
    EXPECT_EQ(occurrences(readOr(root_ + "/launcher.log", ""), "Orrin Vale launcher 1.0.61\n"), 2)
        << "the second run must append";
}

TEST_F(StartupRun, RefusesToRunFromInsideAZipFolder) {
    std::string zipDir = tmp_.path() + "/Downloads/Orrin-Vale-Launcher.ZIP";
    ASSERT_FALSE(mkdirAll(zipDir, 0755));
    ASSERT_FALSE(writeFile(zipDir + "/orrin-vale-launcher", launcherBytes(), 0755));

    ProcessResult console = run(zipDir + "/orrin-vale-launcher", {"-headless"}, cwd_);
    EXPECT_EQ(console.exitCode, 1);
    EXPECT_EQ(console.err, kZipMessage + "\n");
    EXPECT_NE(readOr(zipDir + "/launcher.log", "").find("ERROR " + kZipMessage + "\n"),
              std::string::npos);

    // In window mode the alert line comes first, then the same message through the fatal exit;
    // the window is never opened.
    ProcessResult window = run(zipDir + "/orrin-vale-launcher", {}, cwd_);
    EXPECT_EQ(window.exitCode, 1);
    EXPECT_EQ(window.err, "Orrin Vale: " + kZipMessage + "\n" + kZipMessage + "\n");
}

TEST_F(StartupRun, LogThatCannotBeOpenedLeavesStandardOutput) {
    // A folder where the log file belongs: opening it fails whoever runs the test.
    ASSERT_FALSE(mkdirAll(root_ + "/launcher.log", 0755));
    ProcessResult r = run(exe(), {"-headless"}, cwd_);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(inOrder(r.out, {"Orrin Vale launcher 1.0.61\n", "OS=linux"})) << r.out;
    // Without a log file the fatal message goes to standard error alone.
    EXPECT_EQ(r.out.find("ERROR "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("Could not reach GitHub: ", 0), 0u) << r.err;
}

// launcher.log is never followed when it is a link (appending there would write outside the root
// folder) nor used when it is not a plain file: the launcher says so once, logs to standard
// output only, and runs as usual.
TEST_F(StartupRun, LogThatIsNoPlainFileIsLeftAloneAndTheLauncherRuns) {
    publish("v1", {{kGameAsset, gameZip()}});
    startServer();
    const std::string log = root_ + "/launcher.log";
    const std::string outside = tmp_.path() + "/outside.txt";
    const struct {
        const char* name;
        bool targetExists;  // a link: whether what it points to exists
        bool folder;
        const char* what;
    } cases[] = {
        {"a link to a file outside the root", true, false, "a symbolic link"},
        {"a link to no file yet", false, false, "a symbolic link"},
        {"a folder", false, true, "not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(removeAll(log));
        ASSERT_FALSE(removeAll(outside));
        if (c.targetExists) {
            ASSERT_FALSE(writeFile(outside, "someone else's\n", 0644));
        }
        if (c.folder) {
            ASSERT_FALSE(mkdirAll(log, 0755));
        } else {
            ASSERT_EQ(::symlink(outside.c_str(), log.c_str()), 0);
        }
        LauncherRun r = runLauncher();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string said = log + " is " + c.what +
                                 ", so the log is not written to it: this run logs here only. "
                                 "Remove it to have the launcher write its log there again.\n";
        EXPECT_EQ(occurrences(r.out + r.err, said), 1) << r.out << r.err;
        EXPECT_TRUE(inOrder(r.out, {said, "Orrin Vale launcher ", "Game is running.\n"})) << r.out;
        if (c.targetExists) {
            EXPECT_EQ(readOr(outside), "someone else's\n");
        } else {
            EXPECT_FALSE(pathExists(outside)) << "the link was followed";
        }
        struct stat st;
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), c.folder);
        EXPECT_EQ(S_ISLNK(st.st_mode), !c.folder);
    }
}

}  // namespace
}  // namespace ov::testing
