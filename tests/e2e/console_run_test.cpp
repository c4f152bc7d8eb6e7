// The launcher in console mode against the release server: installing, staying current,
// working offline, private repositories and the failures a player can meet.
#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "launcher_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

class ConsoleRun : public LauncherE2E {
  protected:
    std::string gameExe() const { return gameDir() + "/OrrinVale"; }
};

TEST_F(ConsoleRun, PackedSampleReleaseHoldsBothGameBuildsLauncherAndNotes) {
    packSampleRelease("v2.3.4", {"--launcher", OV_LAUNCHER_PATH});
    const std::string dir = tagDir("v2.3.4");
    struct Entry {
        const char* zip;
        const char* name;
        std::string bytes;
    };
    const Entry entries[] = {
        {"orrin-vale-linux.zip", "OrrinVale", sampleGame_},
        {"orrin-vale-macos.zip", "OrrinVale.app/Contents/MacOS/OrrinVale", sampleGame_},
        {"orrin-vale-launcher-linux.zip", "orrin-vale-launcher", launcherBytes()},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.zip);
        int code = 0;
        zip_t* za = zip_open((dir + "/" + e.zip).c_str(), ZIP_RDONLY, &code);
        ASSERT_NE(za, nullptr);
        zip_int64_t idx = zip_name_locate(za, e.name, 0);
        zip_stat_t st;
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        bool found = idx >= 0 && zip_stat_index(za, zip_uint64_t(idx), 0, &st) == 0 &&
                     zip_file_get_external_attributes(za, zip_uint64_t(idx), 0, &opsys, &attr) == 0;
        zip_close(za);
        ASSERT_TRUE(found);
        EXPECT_EQ(st.size, e.bytes.size());
        EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
        EXPECT_EQ((attr >> 16) & 07777, 0755u);
    }
    // Both game builds ship a settings file that is the player's to edit.
    for (const char* zip : {"orrin-vale-linux.zip", "orrin-vale-macos.zip"}) {
        auto manifest =
            nlohmann::json::parse(readOr(dir + "/" + zip + ".files.json"), nullptr, false);
        ASSERT_TRUE(manifest.is_object()) << zip;
        std::vector<std::string> marked;
        for (const auto& e : manifest["entries"]) {
            if (e.value("player_file", false)) marked.push_back(e["name"]);
        }
        EXPECT_EQ(marked, std::vector<std::string>{"settings.ini"}) << zip;
    }
    auto notes = nlohmann::json::parse(readOr(dir + "/patchnotes.json"), nullptr, false);
    ASSERT_TRUE(notes.is_object());
    EXPECT_EQ(notes["schema_version"], 1);
    EXPECT_EQ(notes["version"], "v2.3.4");
    EXPECT_FALSE(notes["sections"].empty());
    EXPECT_EQ(readOr(releases_ + "/Maelbrook/orrin-vale/latest"), "v2.3.4\n");
}

TEST_F(ConsoleRun, FreshInstallThenSecondStartFindsGameUpToDate) {
    packSampleRelease("v1.0.61");
    startServer();

    LauncherRun first = runLauncher();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(inOrder(first.out, {"Updating game (none) → v1.0.61", "Starting " + gameExe(),
                                    "Orrin Vale: the tower awaits", "Game is running."}))
        << first.out;
    // The game's own output reaches the console but not the log.
    EXPECT_EQ(first.log.find("the tower awaits"), std::string::npos);
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.61\n");
    EXPECT_EQ(fileMode(gameExe()), 0755);
    // Whole, or as ranges streamed over several connections.
    const int fetches = served(kGameAsset) + served(kGameAsset, 206);
    EXPECT_GT(fetches, 0);
    expectClean(first);

    LauncherRun second = runLauncher();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(inOrder(second.out, {"Game is up to date (v1.0.61)", "Game is running."}))
        << second.out;
    EXPECT_EQ(served(kGameAsset) + served(kGameAsset, 206), fetches)
        << "second start downloaded the game again";
    // The log keeps both runs.
    EXPECT_EQ(occurrences(second.log, "Orrin Vale launcher "), 2);
    expectClean(second);
}

// A run killed mid-download cannot remove its temporary files; the next start does, before it
// downloads anything, and keeps the parts that a later download goes on from.
TEST_F(ConsoleRun, TemporaryDownloadsOfAKilledRunGoAtTheNextStart) {
    packSampleRelease("v1.0.61");
    startServer();
    ASSERT_EQ(runLauncher().exitCode, 0);

    const std::string downloads = root_ + "/.downloads";
    const std::string keptPart = "orrin-vale-launcher-linux.zip.part";
    ASSERT_FALSE(mkdirAll(downloads, 0700));
    ASSERT_FALSE(writeFile(downloads + "/tmp-2804.zip", std::string(3 << 20, 'z'), 0600));
    ASSERT_FALSE(writeFile(downloads + "/tmp-17.json", "{}", 0600));
    ASSERT_FALSE(writeFile(downloads + "/" + keptPart, "part", 0600));
    ASSERT_FALSE(writeFile(downloads + "/" + keptPart + ".json", "{}", 0600));

    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The size said is what the disk gets back (3 MiB and a little).
    EXPECT_TRUE(inOrder(
        run.log, {"Removed 2 temporary download files an earlier run left in " + downloads + " (3.",
                  " MB)\n", "Game is up to date (v1.0.61)"}))
        << run.log;
    EXPECT_EQ(listFolder(downloads), (std::vector<std::string>{keptPart, keptPart + ".json"}));
    expectClean(run, {".downloads"});

    // Once only leftovers are there, the folder goes with them.
    ASSERT_FALSE(removeAll(downloads));
    ASSERT_FALSE(mkdirAll(downloads, 0700));
    ASSERT_FALSE(writeFile(downloads + "/tmp-5.zip", "z", 0600));
    LauncherRun again = runLauncher();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_FALSE(pathExists(downloads));
    expectClean(again);
}

// The release query carries the ETag of the answer kept by the start before; an unchanged
// release is answered 304, and the start goes exactly as one that received the whole answer.
TEST_F(ConsoleRun, UnchangedReleaseIsAnswered304AndTheStartGoesTheSame) {
    packSampleRelease("v1.0.61");
    startServer();
    ASSERT_EQ(runLauncher().exitCode, 0);
    const std::string cache = root_ + "/.release-cache.json";
    EXPECT_EQ(fileMode(cache), 0600);
    ASSERT_FALSE(removeAll(cache));  // the next start receives the whole answer

    const size_t logBefore = readOr(root_ + "/launcher.log").size();
    LauncherRun whole = runLauncher();
    const std::string kept = readOr(cache);
    LauncherRun conditional = runLauncher();

    std::vector<std::string> conditions;
    for (const auto& r : server_->requestsSeen()) {
        if (hasSuffix(r.path, "/releases/latest")) conditions.push_back(r.ifNoneMatch);
    }
    ASSERT_EQ(conditions.size(), 3u);
    EXPECT_EQ(conditions[1], "");
    EXPECT_NE(conditions[2], "");
    auto keptJSON = nlohmann::json::parse(kept, nullptr, false);
    ASSERT_TRUE(keptJSON.is_object()) << kept;
    EXPECT_EQ(keptJSON["release"]["etag"], conditions[2]);
    EXPECT_EQ(served("/releases/latest", 304), 1);
    EXPECT_EQ(readOr(cache), kept);

    EXPECT_EQ(conditional.exitCode, whole.exitCode);
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(conditional.out, whole.out);
    EXPECT_EQ(conditional.err, whole.err);
    const std::string wholeLog = whole.log.substr(logBefore);
    EXPECT_EQ(conditional.log.substr(whole.log.size()), wholeLog);
    EXPECT_TRUE(inOrder(wholeLog, {"Game is up to date (v1.0.61)", "Game is running."}))
        << wholeLog;
    expectClean(conditional);
}

// Standard output whose reader has gone: the launcher's writes fail quietly and it carries the
// update through to its own end. The game, which keeps the default for SIGPIPE, dies of it when
// it writes to the same pipe, and the launcher reports that as usual.
TEST_F(ConsoleRun, ClosedStandardOutputIsIgnored) {
    packSampleRelease("v1.0.61");
    startServer();
    stdoutReaderGone_ = true;

    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 1) << run.err << run.log;
    EXPECT_TRUE(inOrder(run.log, {"Updating game (none) → v1.0.61", "Starting " + gameExe(),
                                  "game closed immediately", "signal: broken pipe"}))
        << run.log;
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.61\n");
    expectClean(run);
}

TEST_F(ConsoleRun, UnreachableServiceStartsInstalledGameOrExplains) {
    stopServer();  // nothing listens at the address the launcher is given

    LauncherRun none = runLauncher();
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err.rfind("Could not reach GitHub: ", 0), 0u) << none.err;
    EXPECT_EQ(none.err.find("Press Enter"), std::string::npos);
    EXPECT_NE(none.log.find("ERROR Could not reach GitHub: "), std::string::npos) << none.log;
    expectClean(none);

    ASSERT_FALSE(mkdirAll(gameDir(), 0755));
    ASSERT_FALSE(writeFile(gameExe(), sampleGame_, 0755));
    LauncherRun installed = runLauncher();
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_TRUE(inOrder(installed.log, {"Could not reach GitHub (", "). Starting local install.\n",
                                        "Starting " + gameExe(), "Game is running."}))
        << installed.log;
    expectClean(installed);
}

TEST_F(ConsoleRun, PrivateRepositoryNeedsTokenFromAnySource) {
    publish("v1.0.61", {{kGameAsset, gameZip()}});
    startServer(kToken);

    LauncherRun without = runLauncher();
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_EQ(without.err.rfind("GitHub returned 404 — this repo is private", 0), 0u)
        << without.err;
    EXPECT_NE(without.err.find("github 404 Not Found: "), std::string::npos) << without.err;
    expectClean(without);

    struct Source {
        const char* name;
        std::map<std::string, std::string> env;
        const char* file;  // token file in the root folder, or nullptr
        const char* logged;
    };
    const Source sources[] = {
        {"ORRIN_VALE_GITHUB_TOKEN",
         {{"ORRIN_VALE_GITHUB_TOKEN", kToken}, {"GITHUB_TOKEN", "wrong"}},
         nullptr,
         nullptr},
        {"GITHUB_TOKEN", {{"GITHUB_TOKEN", std::string(" ") + kToken + "\n"}}, nullptr, nullptr},
        {"github_token.txt", {}, "github_token.txt", "Using GitHub token from github_token.txt\n"},
        {"github.token", {}, "github.token", "Using GitHub token from github.token\n"},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        (void)removeAll(gameDir());
        for (const char* f : {"github_token.txt", "github.token"}) (void)removeAll(root_ + "/" + f);
        if (s.file) {
            ASSERT_FALSE(writeFile(root_ + "/" + s.file, std::string(kToken) + "\n", 0600));
        }
        int before = served(kGameAsset);

        LauncherRun run = runLauncher(s.env);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Game is running."), std::string::npos) << run.out;
        // With a token the asset comes through its API address and a redirect to the other
        // host, which refuses requests that carry the token.
        EXPECT_EQ(served(kGameAsset), before + 1);
        if (s.logged) {
            EXPECT_NE(run.log.find(s.logged), std::string::npos) << run.log;
        }
        expectClean(run, {"github_token.txt", "github.token"});
    }
}

// A game that ships a zip of its own, stored, as the last file of its archive: the inner
// archive's end record lies in the outer one's last bytes, and the game installs all the same.
TEST_F(ConsoleRun, GameShippingAZipOfItsOwnInstalls) {
    const std::string jar = zipBytes({unixFile("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"),
                                      unixFile("assets/level.dat", std::string(5000, 'L'))});
    ZipEntry stored = unixFile("mods/pack.jar", jar);
    stored.store = true;
    publish("v1.0.61",
            {{kGameAsset, zipBytes({unixFile("OrrinVale", sampleGame_, 0755), stored})}});
    startServer();

    LauncherRun run = runLauncher();
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_TRUE(inOrder(run.out, {"Updating game (none) → v1.0.61", "Game is running."}))
        << run.out;
    EXPECT_TRUE(readOr(gameDir() + "/mods/pack.jar") == jar);
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.61\n");
    expectClean(run);
}

TEST_F(ConsoleRun, ReleaseWithoutGameAssetAndNoGameInstalled) {
    publish("v1.0.61", {{"patchnotes.json", "{}"}});
    startServer();
    LauncherRun run = runLauncher();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.log.find("Release v1.0.61 has no orrin-vale-linux.zip. Trying local install.\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.err, "no game found in " + gameDir() +
                           " — wait for a GitHub release or copy a build into that folder\n");
    expectClean(run);
}

TEST_F(ConsoleRun, GameThatEndsAtOnceIsReported) {
    publish("v1.0.61", {{kGameAsset, gameZip()}});
    startServer();
    struct Case {
        const char* seconds;
        const char* exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"0", "0",
         "game closed immediately (exit 0): exited 0\nCheck launcher.log next to this exe\n"},
        {"0", "3",
         "game closed immediately (exit 3): exit status 3\nCheck launcher.log next to this exe\n"},
    };
    for (const Case& c : cases) {
        // The players' watch: however slow the machine, the game's end falls inside it.
        LauncherRun run = runLauncher({{"ORRIN_VALE_SAMPLE_SECONDS", c.seconds},
                                       {"ORRIN_VALE_SAMPLE_EXIT", c.exitCode},
                                       {"ORRIN_VALE_TEST_WATCH_MS", ""}});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_NE(run.log.find(std::string("ERROR ") + c.message), std::string::npos) << run.log;
        expectClean(run);
    }
}

TEST_F(ConsoleRun, BrokenUpdateKeepsOlderGameWhichStartsOfflineLater) {
    publish("v1.0.61", {{kGameAsset, gameZip()}});
    startServer();
    ASSERT_EQ(runLauncher().exitCode, 0);
    const std::string installed = readOr(gameExe());

    struct Case {
        const char* name;
        std::string tag;
        std::string asset;
        int failStatus;
        const char* errorStart;
    };
    const Case cases[] = {
        {"damaged archive", "v1.0.62", "PK\x03\x04 this is not a zip archive", 0,
         "update game: zip: "},
        {"failing download", "v1.0.63", gameZip(), 500,
         "update game: download 500 Internal Server Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.tag, {{kGameAsset, c.asset}});
        failRequestsEndingIn(kGameAsset, c.failStatus);
        LauncherRun run = runLauncher();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind(c.errorStart, 0), 0u) << run.err;
        EXPECT_EQ(run.out.find("Starting "), std::string::npos)
            << "a game was started after a failed update";
        EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.61\n");
        EXPECT_EQ(readOr(gameExe()), installed);
        expectClean(run);
    }

    stopServer();
    LauncherRun offline = runLauncher();
    EXPECT_EQ(offline.exitCode, 0) << offline.err;
    EXPECT_TRUE(inOrder(offline.out, {"Starting local install.", "Orrin Vale: the tower awaits",
                                      "Game is running."}))
        << offline.out;
    expectClean(offline);
}

}  // namespace
}  // namespace ov::testing
