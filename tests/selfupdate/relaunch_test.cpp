#include "selfupdate/relaunch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <thread>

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

// The new launcher gets the arguments it is given (the session's mode) and finds the root
// folder's lock free: the old one lets it go before the start, and takes it back to roll back.
TEST_F(Relaunch, PassesArgumentsOnAndLetsTheLockGoForTheNewLauncher) {
    const std::string lockPath = tmp_.path() + "/.launcher.lock";
    const std::string report =
        "#!/bin/sh\n{\n"
        "  echo \"args=$*\"\n"
        "  if flock -n '" +
        lockPath +
        "' true; then echo lock=free; else echo lock=held; fi\n"
        "} > '" +
        probe_ + ".part'\nmv '" + probe_ + ".part' '" + probe_ + "'\n";
    for (bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "starts" : "cannot run");
        (void)removeAll(probe_);
        ASSERT_FALSE(writeFile(exe_, kOld, 0755));
        ASSERT_FALSE(writeFile(exe_ + ".new", report + (starts ? "" : "exit 127\n"), 0755));
        Result<FileLock> lock = FileLock::acquire(lockPath);
        ASSERT_TRUE(lock);

        Error e = relaunchReplaced(exe_, exe_ + ".new",
                                   {.args = {"-headless", "two words"},
                                    .watch = std::chrono::seconds(30),
                                    .lock = &*lock});
        EXPECT_EQ(waitForFile(probe_, "lock="), "args=-headless two words\nlock=free\n");
        EXPECT_EQ(bool(e), !starts) << e.message();
        EXPECT_EQ(lock->held(), !starts) << "the lock is held again for the rollback only";
        EXPECT_EQ(readOr(exe_), starts ? report : kOld);
    }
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
}

// A new launcher that cannot be started, or dies at once from a signal or with 126 or 127, is
// replaced by the previous one again; any other end, or still running when the watch ends,
// counts as started.
TEST_F(Relaunch, NewLauncherThatCannotRunIsRolledBack) {
    using std::chrono::milliseconds;
    // Long enough for any start; the watch ends as soon as the process does.
    const milliseconds generous{30000};
    const std::string back = "; the previous launcher is back";
    const struct {
        const char* name;
        std::string staged;
        milliseconds watch;
        std::string want;  // "" when the new launcher counts as started
    } cases[] = {
        {"text file", "not a program", generous,
         "launcher v1.2.0 did not start (fork/exec " + exe_ + ": exec format error)" + back},
        {"aborts", "#!/bin/sh\nulimit -c 0\nkill -ABRT $$\n", generous,
         "launcher v1.2.0 did not start (signal: aborted)" + back},
        {"killed", "#!/bin/sh\nkill -KILL $$\n", generous,
         "launcher v1.2.0 did not start (signal: killed)" + back},
        {"cannot execute", "#!/bin/sh\nexit 126\n", generous,
         "launcher v1.2.0 did not start (exit status 126)" + back},
        {"not found", "#!/bin/sh\nexit 127\n", generous,
         "launcher v1.2.0 did not start (exit status 127)" + back},
        {"exits 0", "#!/bin/sh\nexit 0\n", generous, ""},
        {"exits 1", "#!/bin/sh\nexit 1\n", generous, ""},
        {"exits 128", "#!/bin/sh\nexit 128\n", generous, ""},
        {"still running", "#!/bin/sh\nsleep 2\n", milliseconds(50), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(writeFile(exe_, kOld, 0755));
        ASSERT_FALSE(writeFile(exe_ + ".new", c.staged, 0644));
        Error e = relaunchReplaced(exe_, exe_ + ".new", {.tag = "v1.2.0", .watch = c.watch});
        EXPECT_EQ(e.message(), c.want);
        if (c.want.empty()) {
            EXPECT_EQ(readOr(exe_), c.staged);
            EXPECT_EQ(readOr(exe_ + ".old"), kOld);
        } else {
            EXPECT_EQ(readOr(exe_), kOld);
            EXPECT_EQ(fileMode(exe_), 0755);
            EXPECT_FALSE(pathExists(exe_ + ".old"));
        }
        EXPECT_FALSE(pathExists(exe_ + ".new"));
    }
}

TEST_F(Relaunch, RollbackThatCannotPutTheOldLauncherBackSaysSo) {
    // The new launcher puts a folder where "<exe>.old" was before it exits, blocking the way back.
    ASSERT_FALSE(writeFile(
        exe_ + ".new", "#!/bin/sh\nrm -f '" + exe_ + ".old'\nmkdir '" + exe_ + ".old'\nexit 127\n",
        0755));
    Error e = relaunchReplaced(exe_, exe_ + ".new", {.watch = std::chrono::seconds(30)});
    EXPECT_EQ(e.message().rfind("the new launcher did not start (exit status 127); putting the "
                                "previous launcher back failed: rename " +
                                    exe_ + ".old: ",
                                0),
              0u)
        << e.message();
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

// A staged launcher that cannot run is undone at start-up too; the marker keeps naming its
// release, so the same release is not downloaded again.
TEST_F(Relaunch, PendingUpdateThatCannotRunIsRolledBackAndStartGoesOn) {
    ASSERT_FALSE(writeFile(exe_ + ".new", "#!/bin/sh\nexit 127\n", 0755));
    ASSERT_FALSE(writeFile(tmp_.path() + "/.launcher-version", "v1.2.0\n", 0644));
    LogCapture log;
    applyPendingLauncherUpdate(exe_);
    EXPECT_EQ(log.text(),
              "Applying staged launcher update\nstaged launcher update failed: launcher v1.2.0 did "
              "not start (exit status 127); the previous launcher is back\n");
    EXPECT_EQ(readOr(exe_), kOld);
    EXPECT_EQ(readOr(tmp_.path() + "/.launcher-version"), "v1.2.0\n");
    EXPECT_EQ(
        listFolder(tmp_.path()),
        (std::vector<std::string>{".launcher-version", ".launcher.lock", "orrin-vale-launcher"}));
}

// Two launchers started together both see the staged file; the second waits for the first, which
// applies it, and must then leave it alone: a second swap would put the new launcher into
// "<exe>.old" and lose the previous one.
TEST_F(Relaunch, PendingUpdateAppliedByAnotherLauncherMeanwhileIsLeftAlone) {
    const std::string lockPath = tmp_.path() + "/.launcher.lock";
    ASSERT_FALSE(writeFile(exe_ + ".new", "#!/bin/sh\nexit 0\n", 0755));
    Result<FileLock> other = FileLock::acquire(lockPath);
    ASSERT_TRUE(other);
    LogCapture log;
    std::thread second([&] { applyPendingLauncherUpdate(exe_, {"-headless"}); });
    const bool waited = !waitForFile(log.path(), "waiting").empty();
    // What the first launcher does meanwhile.
    EXPECT_EQ(::rename(exe_.c_str(), (exe_ + ".old").c_str()), 0);
    EXPECT_EQ(::rename((exe_ + ".new").c_str(), exe_.c_str()), 0);
    other->release();
    second.join();

    EXPECT_TRUE(waited);
    EXPECT_EQ(log.text(), "Another launcher is updating this folder; waiting\n");
    EXPECT_EQ(readOr(exe_ + ".old"), kOld) << "the backup must stay the previous launcher";
    EXPECT_EQ(readOr(exe_), "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(pathExists(exe_ + ".new"));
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
