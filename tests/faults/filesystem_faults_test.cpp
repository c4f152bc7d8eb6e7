// Folders the launcher cannot change. Tests run as root here, which ignores permission bits, so
// the folders are made immutable (the test is skipped where the file system refuses that), or
// a name the launcher must write is taken by a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/buildinfo.h"
#include "fault_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

bool isSymlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class FilesystemFaults : public FaultRun {
  protected:
    // A game put in place by hand, as a player copying a build would.
    void placeGame(const std::string& tag) {
        ASSERT_FALSE(mkdirAll(gameDir(), 0755));
        ASSERT_FALSE(writeFile(gameExe(), sampleGame_, 0755));
        ASSERT_FALSE(writeFile(gameDir() + "/.version", tag + "\n", 0644));
        installedGame_ = sampleGame_;
    }
};

// A root folder nothing can be written to cannot be locked: the launcher changes nothing, says
// why on the console (there is no log file to write), and starts the game it has.
TEST_F(FilesystemFaults, ReadOnlyRootChangesNothingAndStartsTheInstalledGame) {
    startFaultyServer();
    placeGame("v1.0.61");
    publish("v1.0.62", {{kGameAsset, gameZip()}});
    LauncherRun run;
    {
        Immutable locked(root_);
        if (!locked.ok()) GTEST_SKIP() << "cannot make a folder immutable here";
        run = runLauncher();
    }
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(inOrder(run.out, {"Orrin Vale launcher ",
                                  "Cannot lock " + root_ +
                                      "/.launcher.lock: operation not permitted. Remove it or fix "
                                      "its permissions; the game was not updated.",
                                  "Game is running."}))
        << run.out;
    EXPECT_FALSE(pathExists(root_ + "/launcher.log"));
    EXPECT_EQ(served(kGameAsset), 0);
    expectGameIntact("v1.0.61");
    expectClean(run);
    expectLauncherRuns();
}

TEST_F(FilesystemFaults, GameFolderThatCannotBeReplacedStaysAsItWas) {
    startFaultyServer();
    installGame("v1.0.61");
    publish("v1.0.62", {{kGameAsset, gameZip()}});
    LauncherRun run;
    {
        Immutable locked(gameDir());
        if (!locked.ok()) GTEST_SKIP() << "cannot make a folder immutable here";
        run = runLauncher();
    }
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "update game: rename " + gameDir() + ": operation not permitted\n");
    EXPECT_EQ(run.out.find("Starting "), std::string::npos);
    expectGameIntact("v1.0.61");
    // No scratch folder beside the game, no temporary archive.
    expectClean(run);
    expectLauncherRuns();
}

// A folder of the player's that cannot be moved (made immutable here; for a player, another
// user's crash dumps) would fail the update only after the whole download. It is found first,
// said once, and nothing is downloaded; once it can be moved, the next start updates around it,
// without reading inside it.
TEST_F(FilesystemFaults, APlayerFolderThatCannotBeMovedCostsOneMessageAndNoDownload) {
    startFaultyServer();
    installGame("v1.0.61");
    ASSERT_FALSE(mkdirAll(gameDir() + "/crashdumps", 0700));
    ASSERT_FALSE(writeFile(gameDir() + "/crashdumps/1.dmp", "dump", 0600));
    installedFiles_.push_back("crashdumps");
    std::sort(installedFiles_.begin(), installedFiles_.end());
    publish("v1.0.62", {{kGameAsset, gameZip()}});
    const int downloads = served(kGameAsset);
    LauncherRun run;
    {
        Immutable locked(gameDir() + "/crashdumps");
        if (!locked.ok()) GTEST_SKIP() << "cannot make a folder immutable here";
        run = runLauncher();
    }
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "update game: Your folder crashdumps cannot be moved into the updated game "
              "(operation not permitted). Move it out of " +
                  gameDir() + " or fix its permissions; the game was not updated.\n");
    EXPECT_EQ(served(kGameAsset), downloads);
    expectGameIntact("v1.0.61");
    expectClean(run);

    run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(served(kGameAsset), downloads + 1);
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.62\n");
    EXPECT_EQ(readOr(gameDir() + "/crashdumps/1.dmp"), "dump");
    EXPECT_EQ(fileMode(gameDir() + "/crashdumps"), 0700);
}

// A link where the downloads folder belongs would steer the download anywhere the launcher may
// write. It is removed before anything is written, and the download goes into a real folder:
// seen while the download hangs half-way, and again once it has finished.
TEST_F(FilesystemFaults, ADownloadsFolderThatIsALinkIsReplacedNotWrittenThrough) {
    startFaultyServer();
    installGame("v1.0.61");
    const std::string zip = gameZip();
    downloadFaults_.stallAtByte = int64_t(zip.size()) / 2;
    startFaultyServer();
    const std::string elsewhere = tmp_.path() + "/elsewhere";
    ASSERT_FALSE(writeFile(tmp_.path() + "/elsewhere-file", "keep", 0644));
    ASSERT_FALSE(mkdirAll(elsewhere, 0755));
    ASSERT_FALSE(writeFile(elsewhere + "/keep.txt", "keep", 0644));
    const std::string downloads = root_ + "/.downloads";
    const std::string part = downloads + "/" + kGameAsset + ".part";

    for (const std::string& target : {elsewhere, tmp_.path() + "/elsewhere-file"}) {
        SCOPED_TRACE(target);
        publish("v1.0.62", {{kGameAsset, zip}});
        (void)removeAll(downloads);
        ASSERT_EQ(::symlink(target.c_str(), downloads.c_str()), 0);
        Started started = startLauncher({}, {"-headless"});
        bool halfWay = false;
        for (int i = 0; i < 1500 && !halfWay; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            halfWay = server_->stalledBodies() == 1 && fileSize(part) == int64_t(zip.size()) / 2;
        }
        EXPECT_TRUE(halfWay) << "the download was not seen half-way in a real folder";
        EXPECT_FALSE(isSymlink(downloads));
        EXPECT_EQ(listFolder(elsewhere), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(readOr(tmp_.path() + "/elsewhere-file"), "keep");
        // Ending the stall closes the connection; the launcher asks for the rest and finishes.
        server_->releaseStalls();
        LauncherRun run = finishLauncher(started);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.62\n");
        EXPECT_NE(
            run.log.find(downloads + " was a symbolic link, not a folder: removed it, so that no "
                                     "download is written through it"),
            std::string::npos)
            << run.log;
        EXPECT_EQ(listFolder(elsewhere), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(readOr(elsewhere + "/keep.txt"), "keep");
        EXPECT_EQ(readOr(tmp_.path() + "/elsewhere-file"), "keep");
        expectClean(run);
        // The next case starts from the older game again, with stalls in force.
        installGame("v1.0.61");
        rememberInstalledGame();
        startFaultyServer();
    }
}

// The swap first moves the running launcher to "<exe>.old"; a folder of that name makes that
// fail. The running launcher must carry on, start the game, and stay the launcher on disk.
TEST_F(FilesystemFaults, LauncherSwapBlockedByOldNameKeepsRunningLauncher) {
    const std::string tag = "v" + nextVersion();
    const std::string next = nextLauncherBytes();
    publish(tag, {{kGameAsset, gameZip()}, {kLauncherAsset, launcherZip(next)}});
    startFaultyServer();
    ASSERT_FALSE(mkdirAll(exe() + ".old/in-the-way", 0755));
    const std::map<std::string, std::string> console = {{"ORRIN_VALE_LAUNCHER_HEADLESS", "1"}};

    LauncherRun run = runLauncher(console, {});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(
        inOrder(run.log, {"Updating launcher…\n", "Launcher updated. Restarting…\n",
                          "launcher update skipped: restart failed, continuing with this launcher: "
                          "rename " +
                              exe() + ": is a directory\n",
                          "Game is running."}))
        << run.log;
    EXPECT_TRUE(readOr(exe()) == launcherBytes()) << "the running launcher was replaced";
    EXPECT_EQ(fileMode(exe()), 0755);
    // What stays staged is the whole new launcher, never a part of it.
    EXPECT_TRUE(readOr(exe() + ".new") == next);
    EXPECT_TRUE(isDirectory(exe() + ".old"));
    expectClean(run, {std::string(kLauncherName) + ".new"});

    // The next start tries the staged file again, fails the same way, and goes on.
    stopServer();
    LauncherRun again = runLauncher(console, {});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(
        inOrder(again.log, {"Applying staged launcher update\n",
                            "staged launcher update failed: rename " + exe() + ": is a directory\n",
                            "Starting local install.", "Game is running."}))
        << again.log;
    EXPECT_TRUE(readOr(exe()) == launcherBytes());
    expectClean(again, {std::string(kLauncherName) + ".new"});
}

// Symbolic links where the launcher keeps its folders: the game folder and the launcher's
// unpacking folder. Each link is removed with a log line, never written through; the game is
// installed into a real folder and what the links pointed to stays as it was.
TEST_F(FilesystemFaults, LinksInPlaceOfTheLaunchersFoldersAreRemovedNotFollowed) {
    const std::string outside = tmp_.path() + "/outside";
    ASSERT_FALSE(mkdirAll(outside, 0755));
    ASSERT_FALSE(writeFile(outside + "/OrrinVale", "#!/bin/sh\nnot the launcher's game\n", 0755));
    ASSERT_FALSE(writeFile(outside + "/.version", "v1.0.61\n", 0644));
    ASSERT_EQ(::symlink(outside.c_str(), gameDir().c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (root_ + "/.launcher-next").c_str()), 0);
    publish("v1.0.62", {{kGameAsset, gameZip()}});
    startFaultyServer();

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& link : {gameDir(), root_ + "/.launcher-next"}) {
        EXPECT_NE(run.log.find("Removed the symbolic link " + link +
                               ": only a real folder is used there; what it pointed to is "
                               "untouched\n"),
                  std::string::npos)
            << run.log;
    }
    EXPECT_TRUE(inOrder(run.log, {"Updating game (none) → v1.0.62", "Game is running."}))
        << run.log;
    struct stat st;
    ASSERT_EQ(::lstat(gameDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.62\n");
    EXPECT_EQ(listFolder(outside), (std::vector<std::string>{".version", "OrrinVale"}));
    EXPECT_EQ(readOr(outside + "/OrrinVale"), "#!/bin/sh\nnot the launcher's game\n");
    EXPECT_EQ(readOr(outside + "/.version"), "v1.0.61\n");
    expectClean(run);
}

}  // namespace
}  // namespace ov::testing
