#include "selfupdate/relaunch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "selfupdate_fixture.h"

namespace ov::testing {
namespace {

class Relaunch : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_ = tmp_.path() + "/orrin-vale-launcher";
        probe_ = tmp_.path() + "/probe";
        ASSERT_FALSE(writeFile(exe_, kOld, 0755));
    }
    // A stand-in launcher that reports how it was started: argument count, one environment
    // variable, its working folder and whether standard input had anything to read.
    std::string probeScript() const {
        return "#!/bin/sh\n{\n"
               "  echo \"args=$#\"\n"
               "  echo \"env=$OV_RELAUNCH_PROBE\"\n"
               "  echo \"cwd=$(pwd)\"\n"
               "  if read line; then echo \"stdin=$line\"; else echo stdin=eof; fi\n"
               "} > '" +
               probe_ + ".part'\nmv '" + probe_ + ".part' '" + probe_ + "'\n";
    }

    static constexpr const char* kOld = "#!/bin/sh\nexit 0\n";
    TempDir tmp_;
    std::string exe_, probe_;
};

TEST_F(Relaunch, SwapsFilesAndStartsTheNewLauncherBare) {
    ASSERT_FALSE(writeFile(exe_ + ".old", "an older launcher", 0755));
    // No execute bit: the swap must set it.
    ASSERT_FALSE(writeFile(exe_ + ".new", probeScript(), 0644));
    ASSERT_EQ(::setenv("OV_RELAUNCH_PROBE", "kept as is ", 1), 0);

    // Standard input with a line waiting: the new launcher must not see it.
    int saved = ::dup(STDIN_FILENO);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "typed\n", 6), 6);
    ::dup2(fds[0], STDIN_FILENO);
    Error e = relaunchReplaced(exe_, exe_ + ".new");
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
    ::unsetenv("OV_RELAUNCH_PROBE");
    ASSERT_FALSE(e) << e.message();

    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(waitForFile(probe_, "stdin="),
              std::string("args=0\nenv=kept as is \ncwd=") + cwd + "\nstdin=eof\n");
    EXPECT_EQ(readOr(exe_ + ".old"), kOld);
    EXPECT_EQ(fileMode(exe_), 0755);
    EXPECT_EQ(readOr(exe_), probeScript());
    EXPECT_FALSE(pathExists(exe_ + ".new"));
}

TEST_F(Relaunch, FailuresLeaveTheFilesAsDescribed) {
    // Executable missing: nothing changes and the staged file stays pending.
    ASSERT_FALSE(writeFile(exe_ + ".new", "staged", 0755));
    std::string gone = tmp_.path() + "/missing-launcher";
    Error e1 = relaunchReplaced(gone, exe_ + ".new");
    ASSERT_TRUE(e1);
    EXPECT_EQ(e1.message(), "rename " + gone + ": no such file or directory");
    EXPECT_EQ(readOr(exe_ + ".new"), "staged");

    // Staged file missing: the executable is put back.
    (void)removeAll(exe_ + ".new");
    Error e2 = relaunchReplaced(exe_, exe_ + ".new");
    ASSERT_TRUE(e2);
    EXPECT_NE(e2.message().find(exe_ + ".new"), std::string::npos) << e2.message();
    EXPECT_EQ(readOr(exe_), kOld);
    EXPECT_FALSE(pathExists(exe_ + ".old"));

    // A staged file that cannot run: the swap stays done and nothing is pending.
    ASSERT_FALSE(writeFile(exe_ + ".new", "not a program", 0644));
    Error e3 = relaunchReplaced(exe_, exe_ + ".new");
    ASSERT_TRUE(e3);
    EXPECT_NE(e3.message().find("exec format error"), std::string::npos) << e3.message();
    EXPECT_EQ(readOr(exe_), "not a program");
    EXPECT_EQ(readOr(exe_ + ".old"), kOld);
    EXPECT_FALSE(pathExists(exe_ + ".new"));
}

TEST_F(Relaunch, PendingUpdateIsIgnoredWhenNothingIsStagedOrPathIsBlank) {
    LogCapture log;
    for (const std::string& path : {exe_, std::string(), std::string(" \t")}) {
        applyPendingLauncherUpdate(path);
    }
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(listFolder(tmp_.path()), std::vector<std::string>{"orrin-vale-launcher"});
}

TEST_F(Relaunch, PendingUpdateHandsOverAndEndsTheProcess) {
    ASSERT_FALSE(writeFile(exe_ + ".new", probeScript(), 0755));
    EXPECT_EXIT(
        {
            setupLog(tmp_.path());
            applyPendingLauncherUpdate(exe_);
            std::fprintf(stderr, "returned\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(waitForFile(probe_, "stdin="), "");
    EXPECT_EQ(readOr(tmp_.path() + "/launcher.log"), "Applying staged launcher update\n");
    EXPECT_EQ(readOr(exe_ + ".old"), kOld);
}

TEST_F(Relaunch, FailedPendingUpdateIsLoggedAndStartGoesOn) {
    std::string gone = tmp_.path() + "/moved-launcher";
    ASSERT_FALSE(writeFile(gone + ".new", "staged", 0755));
    LogCapture log;
    applyPendingLauncherUpdate(gone);
    EXPECT_EQ(log.text(),
              "Applying staged launcher update\nstaged launcher update failed: rename " + gone +
                  ": no such file or directory\n");
    EXPECT_EQ(readOr(gone + ".new"), "staged");
}

}  // namespace
}  // namespace ov::testing
