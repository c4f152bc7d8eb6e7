// A launcher inside an application bundle: its files live in Application Support, never in the
// bundle; an update replaces the whole bundle beside itself; a swap a crash interrupted is
// finished at the next start; a translocated bundle updates nothing and still plays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/buildinfo.h"
#include "core/fsutil.h"
#include "core/paths.h"
#include "launcher_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

constexpr const char* kLauncherAsset = "orrin-vale-launcher-linux.zip";
constexpr const char* kMoveMessage =
    "Move Orrin Vale to your Applications folder to receive updates";

class BundleRun : public LauncherE2E {
  protected:
    void SetUp() override {
        LauncherE2E::SetUp();
        placeBundleIn(tmp_.path() + "/Applications");
    }
    // Puts the built launcher in a bundle in folder and makes it the one that runs.
    void placeBundleIn(const std::string& folder) {
        apps_ = folder;
        bundle_ = apps_ + "/Orrin Vale.app";
        (void)removeAll(apps_);
        makeBundle(bundle_, launcherBytes(), "<plist>running</plist>");
        exe_ = bundle_ + "/Contents/MacOS/" + kLauncherName;
        root_ = tmp_.path() + "/Library/Application Support/Orrin Vale";
    }
    static void makeBundle(const std::string& at, const std::string& program,
                           const std::string& plist) {
        ASSERT_FALSE(mkdirAll(at + "/Contents/MacOS", 0755));
        ASSERT_FALSE(mkdirAll(at + "/Contents/Resources", 0755));
        ASSERT_FALSE(writeFile(at + "/Contents/Info.plist", plist, 0644));
        ASSERT_FALSE(writeFile(at + "/Contents/MacOS/" + kLauncherName, program, 0755));
    }
    // The release's launcher asset: the whole bundle, as the publisher zips it.
    std::string bundleZip(const std::string& program, const std::string& plist) {
        return zipBytes(
            {unixDir("Orrin Vale.app/"), unixDir("Orrin Vale.app/Contents/"),
             unixFile("Orrin Vale.app/Contents/Info.plist", plist),
             unixDir("Orrin Vale.app/Contents/MacOS/"),
             unixFile("Orrin Vale.app/Contents/MacOS/orrin-vale-launcher", program, 0755),
             unixFile("Orrin Vale.app/Contents/Resources/orrin-vale.icns", "icon")});
    }
    // Every file below dir with its content and permission bits.
    static std::map<std::string, std::string> tree(const std::string& dir,
                                                   const std::string& rel = "") {
        std::map<std::string, std::string> out;
        for (const std::string& name : listFolder(joinPath(dir, rel))) {
            const std::string r = rel.empty() ? name : rel + "/" + name;
            const std::string p = joinPath(dir, r);
            if (isDirectory(p)) {
                out[r + "/"] = "";
                for (auto& [k, v] : tree(dir, r)) out[k] = v;
            } else {
                out[r] = std::to_string(fileMode(p)) + ":" + readOr(p);
            }
        }
        return out;
    }
    static std::string names(const std::map<std::string, std::string>& t) {
        std::string s;
        for (const auto& [k, v] : t) s += k + " (" + std::to_string(v.size()) + " bytes) ";
        return s;
    }
    std::string nextTag() const { return "v" + nextVersion(); }
    std::string banner(const std::string& version) const {
        return "Orrin Vale launcher " + version + "\n";
    }
    std::string bundleProgram() const { return readOr(exe()); }
    std::string staged() const { return apps_ + "/.Orrin Vale.app.new"; }
    std::string journal() const { return apps_ + "/.Orrin Vale.app.swapping"; }
    static std::string inodeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return std::to_string(st.st_ino) + "\n";
    }

    std::string apps_, bundle_;
};

TEST_F(BundleRun, KeepsEverythingItWritesInApplicationSupport) {
    publish("v1.0.0", {{kGameAsset, gameZip()}});
    startServer();
    const auto before = tree(apps_);

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.log.find("Game is running."), std::string::npos) << run.err;
    EXPECT_EQ(readOr(root_ + "/game/.version"), "v1.0.0\n");
    EXPECT_TRUE(readOr(root_ + "/game/OrrinVale") == sampleGame_);
    EXPECT_TRUE(tree(apps_) == before) << "the bundle or its folder changed";
    EXPECT_EQ(fileMode(root_), 0755);
    expectClean(run);
}

TEST_F(BundleRun, NewerBundleInReleaseReplacesTheWholeBundleAndRestartsIntoIt) {
    const std::string next = nextLauncherBytes();
    publish(nextTag(),
            {{kGameAsset, gameZip()}, {kLauncherAsset, bundleZip(next, "<plist>next</plist>")}});
    startServer();

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string log = waitForLog("Game is running.");
    EXPECT_TRUE(inOrder(
        log, {banner(build::version), "Updating launcher…\n", "Launcher updated. Restarting…\n",
              banner(nextVersion()), "Game is running."}))
        << log;
    EXPECT_EQ(occurrences(log, "Starting "), 1) << "only the new launcher starts the game";
    const auto now = tree(apps_);
    const std::map<std::string, std::string> expected = {
        {"Orrin Vale.app/", ""},
        {"Orrin Vale.app/Contents/", ""},
        {"Orrin Vale.app/Contents/Info.plist", "420:<plist>next</plist>"},
        {"Orrin Vale.app/Contents/MacOS/", ""},
        {"Orrin Vale.app/Contents/MacOS/orrin-vale-launcher", "493:" + next},
        {"Orrin Vale.app/Contents/Resources/", ""},
        {"Orrin Vale.app/Contents/Resources/orrin-vale.icns", "420:icon"},
    };
    EXPECT_TRUE(now == expected) << "the bundle is not the release's, or something is beside it: "
                                 << names(now);
    EXPECT_EQ(readOr(root_ + "/.launcher-version"), nextTag() + "\n");
    expectClean(run);
}

TEST_F(BundleRun, BundleThatCannotStartIsRolledBack) {
    publish(nextTag(), {{kGameAsset, gameZip()},
                        {kLauncherAsset, bundleZip("not a program\n", "<plist>next</plist>")}});
    startServer();
    const auto before = tree(apps_);

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(inOrder(run.log, {"Launcher updated. Restarting…\n", "did not start (",
                                  "); the previous launcher is back\n", "Game is running."}))
        << run.log;
    EXPECT_TRUE(tree(apps_) == before) << "the previous bundle is not back as it was";
    expectClean(run);
}

// A staged bundle left for the next start, and the states a crash can leave a swap in: each
// ends with the new bundle in place, started once, and nothing left beside it.
struct SwapState {
    const char* name;
    bool swapped;  // the new bundle already went in; the old one sits under the staged name
    bool journal;  // the swap's journal was left behind
};

void PrintTo(const SwapState& s, std::ostream* os) { *os << s.name; }

class BundleSwapAtStart : public BundleRun, public ::testing::WithParamInterface<SwapState> {};

TEST_P(BundleSwapAtStart, EndsWithTheNewBundleInPlace) {
    const SwapState& s = GetParam();
    publish(nextTag(), {{kGameAsset, gameZip()}});
    startServer();
    ASSERT_FALSE(mkdirAll(root_, 0755));
    ASSERT_FALSE(writeFile(root_ + "/.launcher-version", nextTag() + "\n", 0644));
    const std::string next = nextLauncherBytes();
    if (s.swapped) {
        ASSERT_FALSE(removeAll(bundle_));
        makeBundle(bundle_, next, "<plist>next</plist>");
        makeBundle(staged(), launcherBytes(), "<plist>running</plist>");
        if (s.journal) {
            ASSERT_FALSE(writeFile(journal(), inodeOf(bundle_), 0644));
        }
    } else {
        makeBundle(staged(), next, "<plist>next</plist>");
        if (s.journal) {
            ASSERT_FALSE(writeFile(journal(), inodeOf(staged()), 0644));
        }
    }

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string log = waitForLog("Game is running.");
    if (s.swapped) {
        EXPECT_TRUE(inOrder(
            log, {banner(nextVersion()), "Finished the launcher update", "Game is running."}))
            << log;
        EXPECT_EQ(log.find("Applying staged launcher update"), std::string::npos) << log;
    } else {
        EXPECT_TRUE(inOrder(log, {banner(build::version), "Applying staged launcher update\n",
                                  banner(nextVersion()), "Game is running."}))
            << log;
    }
    EXPECT_EQ(occurrences(log, "Starting "), 1) << log;
    EXPECT_TRUE(bundleProgram() == next) << "the new launcher is not in place";
    EXPECT_EQ(readOr(bundle_ + "/Contents/Info.plist"), "<plist>next</plist>");
    EXPECT_EQ(listFolder(apps_), std::vector<std::string>{"Orrin Vale.app"});
    expectClean(run);
}

INSTANTIATE_TEST_SUITE_P(, BundleSwapAtStart,
                         ::testing::Values(SwapState{"Staged", false, false},
                                           SwapState{"CrashBeforeSwap", false, true},
                                           SwapState{"CrashAfterSwap", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BundleRun, TranslocatedBundleUpdatesNothingAndStillPlays) {
    const std::string mount = tmp_.path() + "/mnt";
    placeBundleIn(mount + "/AppTranslocation/4C1D/d");
    // Even a bundle staged beside it is left alone: nothing there can be changed.
    makeBundle(staged(), nextLauncherBytes(), "<plist>next</plist>");
    publish(nextTag(), {{kGameAsset, gameZip()},
                        {kLauncherAsset, bundleZip(nextLauncherBytes(), "<plist>next</plist>")}});
    startServer();
    const auto before = tree(apps_);

    LauncherRun run = runLauncher({{"ORRIN_VALE_TEST_TRANSLOCATION_MOUNT", mount}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(inOrder(run.log, {banner(build::version), kMoveMessage, "Game is running."}))
        << run.log;
    EXPECT_EQ(run.log.find("Updating launcher"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Applying staged"), std::string::npos) << run.log;
    EXPECT_EQ(served(kLauncherAsset), 0);
    EXPECT_TRUE(tree(apps_) == before) << "something changed beside the translocated bundle";
    EXPECT_EQ(readOr(root_ + "/game/.version"), nextTag() + "\n");
    expectClean(run);
}

}  // namespace
}  // namespace ov::testing
