/*
 * Checks when a launcher fetches the one in a release and what it leaves on disk after each
 * outcome. A test publishes an archive on the fixture's server, reads the release back, resolves
 * its launcher asset and hands both to the update. The result is then read from the staged file,
 * the marker file, the log and the server's download count. The marker ties starts together: once
 * it names a release, that release is not fetched again, so failures to download, unpack or stage
 * must not write it. The last tests enter one level higher, where an error becomes a log line.
 */
#include "selfupdate/launcher_update.h"

#include <gtest/gtest.h>

#include "install/game_update.h"
#include "selfupdate_fixture.h"

namespace ov::testing {
namespace {

// Both sides lose outer white space and one leading v or V before they are compared, so "vv1.0.61"
// becomes "v1.0.61" and differs from "1.0.61". Equal text is not enough: "dev" names no release
// and does not match itself, and neither do blank values.
TEST(SameRelease, ComparesNormalisedVersionAndTag) {
    struct Case {
        const char* version;
        const char* tag;
        bool same;
    };
    const Case cases[] = {
        {"1.0.61", "v1.0.61", true},
        {"V1.0.61", " 1.0.61", true},
        {" v1.0.61\n", "V1.0.61 ", true},
        {"vv1.0.61", "v1.0.61", false},  // only one leading v goes
        {"1.0.61", "v1.0.62", false},
        {"dev", "dev", false},
        {"vdev", "vdev", false},
        {"DEV", "dev", false},
        {"", "", false},
        {"  ", "v", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameRelease(c.version, c.tag), c.same)
            << "'" << c.version << "' vs '" << c.tag << "'";
    }
}

// The files a and b differ in mode alone, which does not count. c has the same length as a and
// another last byte, so comparing sizes would not do. A missing file differs even from itself, so
// an unreadable launcher cannot pass for one that is up to date.
TEST(FilesIdentical, ComparesContentAndTreatsUnreadableAsDifferent) {
    TempDir tmp;
    std::string a = tmp.path() + "/a", b = tmp.path() + "/b", c = tmp.path() + "/c";
    ASSERT_FALSE(writeFile(a, "launcher bytes", 0755));
    ASSERT_FALSE(writeFile(b, "launcher bytes", 0644));
    ASSERT_FALSE(writeFile(c, "launcher bytez", 0755));
    EXPECT_TRUE(filesIdentical(a, b));
    EXPECT_FALSE(filesIdentical(a, c));
    EXPECT_FALSE(filesIdentical(a, tmp.path() + "/missing"));
    EXPECT_FALSE(filesIdentical(tmp.path() + "/missing", tmp.path() + "/missing"));
}

// Must differ from kRunning, or the update would find the launcher unchanged and stage nothing.
constexpr const char* kNewLauncher = "#!/bin/sh\necho new launcher\n";

// publish must run before update, which takes the release and the asset from the members that
// publish fills.
class MaybeSelfUpdate : public SelfUpdateTest {
  protected:
    // A release v1.0.62 whose launcher archive holds the given entries.
    void publish(const std::vector<ZipEntry>& launcherZip, const std::string& tag = "v1.0.62") {
        addZipAsset(tag, assetNames().launcher, launcherZip);
        startServer();
        release_ = latest();
        const ReleaseAssets assets = resolveAssets(release_, "");
        // Guards the dereference below. A failed ASSERT returns from publish itself, which is why
        // such a helper has to return void.
        ASSERT_TRUE(assets.launcher);
        asset_ = *assets.launcher;
    }
    // The returned Error is true on failure, so EXPECT_FALSE(update(...)) means success. With
    // restart left false the new launcher is staged and the test process carries on.
    Error update(const std::string& version, bool restart = false) {
        return maybeSelfUpdate(release_.TagName, asset_, exe_, "", ReleaseSignatures({}, ""),
                               {.currentVersion = version, .restart = restart});
    }
    // What every outcome must leave: no scratch folder and no half-written staged file, only
    // the launcher's own files.
    void expectNoLeftovers() {
        // These names are permitted, not required, so tests check the staged file and the marker
        // separately.
        const std::vector<std::string> allowed = {"orrin-vale-launcher", "orrin-vale-launcher.new",
                                                  "orrin-vale-launcher.old", ".launcher-version"};
        for (const std::string& name : listFolder(root_)) {
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end())
                << "leftover " << name;
        }
    }

    ghRelease release_;
    SignedAsset asset_;
};

// "1.0.61" and "v1.0.61" are the same release, so the marker is written without a download. The
// archive holds a different launcher, so a needless fetch would show up as a staged file.
TEST_F(MaybeSelfUpdate, VersionNamingTheTagOnlySetsTheMarker) {
    publish({unixFile("orrin-vale-launcher", kNewLauncher, 0755)}, "v1.0.61");
    LogCapture log;
    EXPECT_FALSE(update("1.0.61"));
    EXPECT_EQ(readOr(marker()), "v1.0.61\n");
    EXPECT_EQ(fileMode(marker()), 0644);
    EXPECT_EQ(downloads(assetNames().launcher), 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(pathExists(staged()));
}

// White space around the marker or the tag does not count; a stray blank in a tag must not
// fetch the same launcher at every start.
TEST_F(MaybeSelfUpdate, MarkerNamingTheTagSkipsTheDownload) {
    publish({unixFile("orrin-vale-launcher", kNewLauncher, 0755)});
    ASSERT_FALSE(writeFile(marker(), "  v1.0.62\n", 0644));
    for (const char* tag : {"v1.0.62", "v1.0.62 ", "\tv1.0.62\n"}) {
        SCOPED_TRACE(tag);
        release_.TagName = tag;
        LogCapture log;
        // "dev" matches no release, so the marker alone has to stop the download.
        EXPECT_FALSE(update("dev"));
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(downloads(assetNames().launcher), 0);
    EXPECT_FALSE(pathExists(staged()));
}

TEST_F(MaybeSelfUpdate, DifferentExecutableIsStagedWithoutRestart) {
    // The program sits in a subfolder, behind another file and without an execute bit. It must
    // still be found, and the staged copy must get mode 0755 whatever the archive says.
    publish({unixFile("README.txt", "read me"),
             unixFile("bin/orrin-vale-launcher", kNewLauncher, 0644)});
    // The marker comparison is exact: a differently cased tag does not count.
    ASSERT_FALSE(writeFile(marker(), "V1.0.62\n", 0644));
    LogCapture log;
    EXPECT_FALSE(update("1.0.61"));
    EXPECT_EQ(log.text(), "Updating launcher…\nLauncher update staged for next start\n");
    EXPECT_EQ(readOr(staged()), kNewLauncher);
    EXPECT_EQ(fileMode(staged()), 0755);
    // The running executable stays as it was; the swap is left to a later start.
    EXPECT_EQ(readOr(exe_), kRunning);
    EXPECT_EQ(readOr(marker()), "v1.0.62\n");
    EXPECT_EQ(downloads(assetNames().launcher), 1);
    expectNoLeftovers();
}

// None of these versions names a release, so the launcher is downloaded and its bytes compared
// with the running one. The marker is removed before each round, as it would otherwise end the
// update early.
TEST_F(MaybeSelfUpdate, IdenticalExecutableOnlySetsTheMarkerAndLaterStartsSkip) {
    publish({unixFile("orrin-vale-launcher", kRunning, 0755)});
    for (const char* version : {"dev", "vdev", "DEV", ""}) {
        SCOPED_TRACE(version);
        (void)removeAll(marker());
        LogCapture log;
        EXPECT_FALSE(update(version));
        EXPECT_EQ(log.text(), "Updating launcher…\nLauncher already matches v1.0.62\n");
        EXPECT_EQ(readOr(marker()), "v1.0.62\n");
        EXPECT_FALSE(pathExists(staged()));
        expectNoLeftovers();
    }
    // The marker from the last round is still there, so one more update must not raise the count.
    int before = downloads(assetNames().launcher);
    EXPECT_FALSE(update("dev"));
    EXPECT_EQ(downloads(assetNames().launcher), before);
}

// An archive inside the archive is not opened, though its name begins like the program's. The
// marker keeps v1.0.60, so v1.0.62 still counts as not fetched.
TEST_F(MaybeSelfUpdate, ArchiveWithoutExecutableFailsAndLeavesMarker) {
    publish({unixFile("notes.txt", "no program here"),
             unixFile("orrin-vale-launcher-linux.zip", "nested", 0644)});
    ASSERT_FALSE(writeFile(marker(), "v1.0.60\n", 0644));
    Error e = update("1.0.61");
    EXPECT_EQ(e.message(), "zip had no binary");
    EXPECT_EQ(readOr(marker()), "v1.0.60\n");
    EXPECT_FALSE(pathExists(staged()));
    expectNoLeftovers();
}

TEST_F(MaybeSelfUpdate, FailedDownloadOrUnpackReturnsItsErrorAndLeavesNoScratch) {
    publish({unixFile("orrin-vale-launcher", kNewLauncher, 0755)});
    struct Case {
        const char* name;
        // Changes the listed asset, or ignores it and overwrites the archive on the server. That
        // last change outlives its round, so its case has to stay at the end of the table.
        std::function<void(ghAsset&)> damage;
        const char* errorContains;
    };
    const Case cases[] = {
        {"missing file", [&](ghAsset& a) { a.BrowserDownloadURL += "-gone"; }, "404"},
        {"no address", [&](ghAsset& a) { a.BrowserDownloadURL.clear(); }, "no download url"},
        {"not a zip",
         [&](ghAsset&) {
             ASSERT_FALSE(
                 writeFile(joinPath(tagDir("v1.0.62"), assetNames().launcher), "junk", 0644));
         },
         "zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one case's damage does not reach the next.
        SignedAsset damaged = asset_;
        c.damage(damaged.file.listed);
        damaged.file = resolveAsset(damaged.file.listed, "");  // as the release now lists it
        Error e = maybeSelfUpdate("v1.0.62", damaged, exe_, "", ReleaseSignatures({}, ""),
                                  {.currentVersion = "1.0.61"});
        ASSERT_TRUE(e);
        EXPECT_NE(e.message().find(c.errorContains), std::string::npos) << e.message();
        EXPECT_FALSE(pathExists(marker()));
        EXPECT_FALSE(pathExists(staged()));
        expectNoLeftovers();
    }
}

TEST_F(MaybeSelfUpdate, UnwritableStagedFileLeavesNoPartialFileAndNoMarker) {
    publish({unixFile("orrin-vale-launcher", kNewLauncher, 0755)});
    // A folder in the staged file's place makes the final rename fail.
    ASSERT_FALSE(mkdirAll(staged(), 0755));
    Error e = update("1.0.61");
    ASSERT_TRUE(e);
    EXPECT_TRUE(isDirectory(staged()));
    // A marker here would make the next start skip a release that was never staged.
    EXPECT_FALSE(pathExists(marker()));
    expectNoLeftovers();
}

TEST_F(MaybeSelfUpdate, RestartSwapsAndHandsOverToTheNewLauncher) {
    const std::string ran = joinPath(tmp_.path(), "ran");
    publish(
        {unixFile("orrin-vale-launcher", "#!/bin/sh\necho \"new $#\" > '" + ran + "'\n", 0755)});
    // Made here, not in the child: the child ends without unwinding and would leave its folder.
    LogCapture log;
    // The update ends the process, so it runs in a child. Changes to members there are lost to the
    // test; the files it leaves are what can be checked.
    EXPECT_EXIT((void)update("1.0.61", true), ::testing::ExitedWithCode(0), "");
    // The new launcher runs on its own after the child has ended, so its report is waited for.
    // "new 0" means it was started without arguments.
    EXPECT_EQ(waitForFile(ran), "new 0\n");
    EXPECT_EQ(readOr(exe_ + ".old"), kRunning);
    EXPECT_FALSE(pathExists(staged()));
    EXPECT_EQ(readOr(marker()), "v1.0.62\n");
    expectNoLeftovers();
}

// A launcher that cannot start is taken back out; the marker keeps the release, so the next
// start does not fetch it again.
TEST_F(MaybeSelfUpdate, LauncherThatCannotStartIsRolledBackAndNotFetchedAgain) {
    // Without a #! line or a program header the system refuses to execute this text, so the
    // failure comes from the start itself, after the swap.
    publish({unixFile("orrin-vale-launcher", "not a program", 0755)});
    Error e = update("1.0.61", true);
    EXPECT_EQ(e.message(),
              "restart failed, continuing with this launcher: launcher v1.0.62 did not "
              "start (fork/exec " +
                  exe_ + ": exec format error); the previous launcher is back");
    EXPECT_EQ(readOr(exe_), kRunning);
    EXPECT_EQ(fileMode(exe_), 0755);
    EXPECT_EQ(readOr(marker()), "v1.0.62\n");
    expectNoLeftovers();
    EXPECT_FALSE(pathExists(staged()));
    EXPECT_FALSE(pathExists(exe_ + ".old"));

    // The marker already names v1.0.62, so this call succeeds without a second download or another
    // failing restart.
    EXPECT_FALSE(update("1.0.61", true));
    EXPECT_EQ(downloads(assetNames().launcher), 1);
}

class ApplyLauncherRelease : public SelfUpdateTest {
  protected:
    launcherEnv env() const { return launcherEnv{exe_, root_, "o/r", ""}; }
};

// Covers a null pointer for no release, and a release that lists just the game's archive. Not even
// a marker may appear in the folder.
TEST_F(ApplyLauncherRelease, NothingHappensWithoutReleaseOrLauncherAsset) {
    addZipAsset("v1.0.62", "orrin-vale-linux.zip", {unixFile("OrrinVale", "game", 0755)});
    startServer();
    ghRelease rel = latest();
    LogCapture log;
    const ReleaseAssets assets = resolveAssets(rel, "");
    applyLauncherRelease(env(), nullptr, {});
    applyLauncherRelease(env(), &assets, {});
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(listFolder(root_), std::vector<std::string>{"orrin-vale-launcher"});
}

TEST_F(ApplyLauncherRelease, UsesTheFirstAssetOfTheNameAndLogsFailuresOnly) {
    addZipAsset("v1.0.62", "first.zip", {unixFile("orrin-vale-launcher", kNewLauncher, 0755)});
    addZipAsset("v1.0.62", "second.zip", {unixFile("readme.txt", "none")});
    startServer();
    ghRelease rel = latest();
    ASSERT_EQ(rel.Assets.size(), 2u);
    // Just the listed names change; the download addresses still lead to first.zip and second.zip,
    // so the staged content tells which asset was taken.
    rel.Assets[0].Name = rel.Assets[1].Name = assetNames().launcher;

    LogCapture log;
    const ReleaseAssets first = resolveAssets(rel, "");
    applyLauncherRelease(env(), &first, {});
    EXPECT_EQ(readOr(staged()), kNewLauncher);

    // The same names in the other order: the archive without a program is used, and its
    // failure is only logged.
    std::swap(rel.Assets[0], rel.Assets[1]);
    (void)removeAll(marker());
    (void)removeAll(staged());
    // With the marker and staged file of the first run gone, the release counts as new again.
    LogCapture log2;
    const ReleaseAssets second = resolveAssets(rel, "");
    applyLauncherRelease(env(), &second, {});
    EXPECT_EQ(log2.text(), "Updating launcher…\nlauncher update skipped: zip had no binary\n");
    EXPECT_FALSE(pathExists(staged()));
}

}  // namespace
}  // namespace ov::testing
