/*
 * Follows a game update from release to disk: applyGameRelease gets assets resolved from a
 * hand-built release, downloads the zip from a local HTTP server and installs it in the game
 * folder. The fixture prepares one good and one damaged archive. The tests then read back the
 * version marker, the files, the log and the server's request counts, which show whether a
 * download took place and what it left behind. Two small tests without the fixture cover the asset
 * names and the text shown for an empty version.
 */
#include "install/game_update.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fsutil.h"
#include "core/log.h"
#include "install/game_files.h"
#include "install/locate.h"
#include "test_support/local_server.h"
#include "test_support/temp_dir.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

// The fixture's repo is not passed on: the tests hand the release over directly, so nothing has to
// be looked up.
GameUpdateSettings updateSettings(const launcherEnv& env) {
    return {.root = env.root, .token = env.token, .releaseKey = env.releaseKey};
}

using namespace std::chrono_literals;

// In this table the architecture matters only for the darwin launcher, where "unknown" falls to
// arm64. The windows row gets the linux names.
TEST(AssetNames, EveryBuildTarget) {
    const struct {
        const char* os;
        const char* arch;
        const char* game;
        const char* launcher;
    } cases[] = {
        {"darwin", "amd64", "orrin-vale-macos.zip", "orrin-vale-launcher-macos-amd64.zip"},
        {"darwin", "arm64", "orrin-vale-macos.zip", "orrin-vale-launcher-macos-arm64.zip"},
        {"darwin", "unknown", "orrin-vale-macos.zip", "orrin-vale-launcher-macos-arm64.zip"},
        {"linux", "amd64", "orrin-vale-linux.zip", "orrin-vale-launcher-linux.zip"},
        {"linux", "arm64", "orrin-vale-linux.zip", "orrin-vale-launcher-linux.zip"},
        {"windows", "amd64", "orrin-vale-linux.zip", "orrin-vale-launcher-linux.zip"},
    };
    for (const auto& c : cases) {
        AssetNames names = assetNames(c.os, c.arch);
        EXPECT_EQ(names.game, c.game) << c.os << "/" << c.arch;
        EXPECT_EQ(names.launcher, c.launcher) << c.os << "/" << c.arch;
    }
}

TEST(OrDash, EmptyBecomesNone) {
    EXPECT_EQ(orDash(""), "(none)");
    EXPECT_EQ(orDash("v1.2.0"), "v1.2.0");
}

// Serves fixed bodies by path on 127.0.0.1 and counts requests per path.
class AssetServer {
  public:
    AssetServer() {
        server_.http().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // Requests are handled off the test's thread, so the counts need the lock. bodies_
                // is read without it, which is why it must be filled before the first request.
                std::lock_guard<std::mutex> lock(mu_);
                // Counting comes before the lookup, so a path answered with 404 has its hits
                // counted too; the failed-update test relies on this for /missing.zip.
                ++hits_[req.path];
            }
            auto it = bodies_.find(req.path);
            if (it == bodies_.end()) {
                res.status = 404;
                res.set_content("not found", "text/plain");
                return;
            }
            res.set_content(it->second, "application/zip");
        });
        // Started last, once the handler is registered. The maps and the mutex already exist,
        // since members are constructed before the constructor's body runs.
        server_.start();
    }
    // The handler uses the members below, which go before server_ would.
    ~AssetServer() { server_.stop(); }
    // Call before the first request.
    void serve(const std::string& path, std::string body) { bodies_[path] = std::move(body); }
    std::string url(const std::string& path) const { return server_.url(path); }
    int hits(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu_);
        // A path that was never requested is inserted here with a count of 0, so callers can ask
        // about any path.
        return hits_[path];
    }

  private:
    testing::LocalServer server_;
    std::map<std::string, std::string> bodies_;
    std::mutex mu_;
    std::map<std::string, int> hits_;
};

// Builds the archive in a scratch file, reads it back and deletes the file, so the same name can
// be used for the next archive. An unreadable file gives "", with buildZip's own failure reported
// as a non-empty message.
std::string zipBytes(const std::string& scratchDir, const std::vector<testing::ZipEntry>& entries) {
    const std::string path = scratchDir + "/build.zip";
    EXPECT_EQ(testing::buildZip(path, entries), "");
    Result<std::string> data = readFile(path);
    (void)::unlink(path.c_str());
    return data ? *data : "";
}

// The launcher root is a subfolder of the temporary folder, and archives are built beside it, not
// in it. The root therefore holds only what the log, the tests and the update put there, which
// lets a test list its entries exactly.
class GameUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(mkdirAll(root(), 0755));
        env.root = root();
        env.exe = root() + "/orrin-vale-launcher";
        env.repo = "owner/game";
        setupLog(root());
        server.serve("/game.zip",
                     zipBytes(work.path(), {testing::unixFile("orrin-vale", "#!/bin/sh\n", 0755),
                                            testing::unixFile("data/level1", "new level")}));
        testing::ZipEntry damaged =
            testing::unixFile("orrin-vale", "#!/bin/sh\nBROKEN-PAYLOAD\n", 0755);
        // Stored without compression, the payload appears in the archive byte for byte, so the
        // search below can find it.
        damaged.store = true;
        // The intact entry comes first, so an update that unpacked straight into the game folder
        // would leave data/level1 behind before it met the damage.
        std::string bad = zipBytes(work.path(), {testing::unixFile("data/level1", "x"), damaged});
        // Three bytes replace three, giving "XXXKEN-PAYLOAD": sizes and offsets in the archive
        // stay valid, and only the checksum no longer matches.
        bad.replace(bad.find("BROKEN-PAYLOAD"), 3, "XXX");
        server.serve("/damaged.zip", bad);
    }
    void TearDown() override { resetLogForTesting(STDOUT_FILENO); }

    std::string root() const { return work.path() + "/root"; }
    std::string game() const { return root() + "/game"; }
    std::string marker() const { return game() + "/.version"; }
    std::string logText() const {
        Result<std::string> r = readFile(root() + "/launcher.log");
        return r ? *r : "";
    }
    // The game's asset is second, so taking the first asset would fetch the wrong file. Its index
    // 1 is relied on by the test that renames it.
    ghRelease release(const std::string& tag, const std::string& path = "/game.zip") const {
        ghRelease r;
        r.TagName = tag;
        r.Assets.push_back({"patchnotes.json", "", server.url("/patchnotes.json"), ""});
        r.Assets.push_back({assetNames().game, "", server.url(path), ""});
        return r;
    }
    // Leaves an executable and a marker but no record of the game's files; a test that needs one
    // writes it itself.
    void installOldGame() {
        ASSERT_FALSE(mkdirAll(game(), 0755));
        ASSERT_FALSE(writeFile(game() + "/orrin-vale", "#!/bin/sh\nold\n", 0755));
        ASSERT_FALSE(writeFile(marker(), "v1.0.0\n", 0644));
    }
    // The text "<missing>" keeps an absent file apart from an empty one.
    std::string contentOf(const std::string& path) const {
        Result<std::string> r = readFile(path);
        return r ? *r : "<missing>";
    }

    TempDir work;
    AssetServer server;
    launcherEnv env;
};

// The marker and the executable together decide whether a release is downloaded.
TEST_F(GameUpdateTest, MarkerAndExecutableDecideTheDownload) {
    const struct {
        const char* label;
        const char* marker;  // nullptr: no marker file
        bool gamePresent;
        std::string tag;
        bool download;
        std::string logLine;
    } cases[] = {
        {"same tag, game present", "v1.2.0\n", true, "v1.2.0", false,
         "Game is up to date (v1.2.0)"},
        {"same tag, blanks around marker", "  v1.2.0 \r\n", true, "v1.2.0", false,
         "Game is up to date (v1.2.0)"},
        {"same tag, game gone", "v1.2.0\n", false, "v1.2.0", true, "Updating game v1.2.0 → v1.2.0"},
        {"no marker", nullptr, true, "v1.2.0", true, "Updating game (none) → v1.2.0"},
        {"empty marker", "", true, "v1.2.0", true, "Updating game (none) → v1.2.0"},
        {"case differs", "V1.2.0\n", true, "v1.2.0", true, "Updating game V1.2.0 → v1.2.0"},
        // White space around either side does not count: no download at every start.
        {"tag with blanks around it", "v1.2.0\n", true, " v1.2.0 ", false,
         "Game is up to date ( v1.2.0 )"},
        {"tag with a trailing blank, blanks around marker", " v1.2.0\t\n", true, "v1.2.0 ", false,
         "Game is up to date (v1.2.0 )"},
        {"older marker", "v1.1.0\n", true, "v1.2.0", true, "Updating game v1.1.0 → v1.2.0"},
    };
    // The server's count runs on across the cases, so it is compared with a running total and not
    // with 0 or 1.
    int downloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(removeAll(game()));
        ASSERT_FALSE(mkdirAll(game(), 0755));
        if (c.gamePresent) {
            ASSERT_FALSE(writeFile(game() + "/orrin-vale", "#!/bin/sh\nold\n", 0755));
        }
        if (c.marker) {
            ASSERT_FALSE(writeFile(marker(), c.marker, 0644));
        }
        // The log is reset before the file is emptied and opened again afterwards, so each case
        // compares the whole log with its single line.
        resetLogForTesting(STDOUT_FILENO);
        ASSERT_EQ(::truncate((root() + "/launcher.log").c_str(), 0), 0);
        setupLog(root());

        ASSERT_FALSE(applyGameRelease(updateSettings(env), resolveAssets(release(c.tag), ""), {}));

        if (c.download) ++downloads;
        EXPECT_EQ(server.hits("/game.zip"), downloads);
        EXPECT_EQ(logText(), c.logLine + "\n");
        if (c.download) {
            // With marker "V1.2.0" and tag "v1.2.0", for example, the release is downloaded and
            // the marker ends as "v1.2.0" plus a newline.
            EXPECT_EQ(contentOf(marker()), c.tag + "\n");
            EXPECT_EQ(contentOf(game() + "/data/level1"), "new level");
            EXPECT_TRUE(gameLooksInstalled(game()));
        } else {
            // A skipped download leaves the marker's bytes alone: "  v1.2.0 \r\n" is not rewritten
            // in trimmed form. c.marker is not null here, because the one case without a marker
            // downloads.
            EXPECT_EQ(contentOf(marker()), c.marker);
            EXPECT_EQ(contentOf(game() + "/orrin-vale"), "#!/bin/sh\nold\n");
        }
    }
    EXPECT_EQ(server.hits("/patchnotes.json"), 0);
}

// The installed release's files give way to the new release's; what the player or the game put
// into the folder stays, and the new release's files are recorded as the game's.
TEST_F(GameUpdateTest, SuccessfulUpdateReplacesTheGameFilesAndKeepsThePlayers) {
    installOldGame();
    ASSERT_FALSE(writeFile(game() + "/stale-from-old-build", "old", 0644));
    ASSERT_FALSE(mkdirAll(game() + "/saves", 0755));
    ASSERT_FALSE(writeFile(game() + "/saves/slot1.sav", "progress", 0600));
    // The record lists the two files of the old release but not the save. That difference is what
    // lets the update remove stale-from-old-build and keep saves/slot1.sav.
    HashCache record;
    for (const char* name : {"orrin-vale", "stale-from-old-build"}) {
        Result<FileStamp> st = stampOf(game() + "/" + name);
        ASSERT_TRUE(st.ok());
        record.put(name, *st, std::string(64, '0'));
    }
    ASSERT_FALSE(record.save(root() + "/" + kGameFilesCache));
    std::vector<std::pair<int64_t, int64_t>> reports;
    ProgressFunc progress = [&](int64_t done, int64_t total) { reports.emplace_back(done, total); };

    ASSERT_FALSE(
        applyGameRelease(updateSettings(env), resolveAssets(release("v2.0.0"), ""), progress));

    EXPECT_EQ(contentOf(marker()), "v2.0.0\n");
    EXPECT_EQ(contentOf(game() + "/orrin-vale"), "#!/bin/sh\n");
    EXPECT_FALSE(pathExists(game() + "/stale-from-old-build"));
    EXPECT_EQ(contentOf(game() + "/saves/slot1.sav"), "progress");
    // The count of 1 is slot1.sav; the two recorded files are not counted as the player's.
    EXPECT_NE(logText().find("Player files kept in the game folder: 1\n"), std::string::npos)
        << logText();
    HashCache now = HashCache::load(root() + "/" + kGameFilesCache);
    EXPECT_TRUE(now.loaded());
    EXPECT_TRUE(now.has("orrin-vale") && now.has("data/level1"));
    EXPECT_FALSE(now.has("saves/slot1.sav") || now.has("stale-from-old-build"));
    ASSERT_FALSE(reports.empty());
    EXPECT_GT(reports.back().first, 0);
    // The last report must have done equal to total, so a progress bar ends full; the check above
    // rules out a trivial 0 of 0.
    EXPECT_EQ(reports.back().first, reports.back().second);

    // The marker now matches: the next start downloads nothing.
    ASSERT_FALSE(applyGameRelease(updateSettings(env), resolveAssets(release("v2.0.0"), ""), {}));
    // Still the one request from the first update.
    EXPECT_EQ(server.hits("/game.zip"), 1);
}

TEST_F(GameUpdateTest, ReleaseWithoutGameAssetLeavesEverythingAlone) {
    installOldGame();
    ghRelease r = release("v1.2.0");
    r.Assets[1].Name = "orrin-vale-linux.ZIP";  // names match exactly, case included

    // A release without the game's asset is no error: the update returns success and leaves the
    // installed game in use.
    EXPECT_FALSE(applyGameRelease(updateSettings(env), resolveAssets(r, ""), {}));

    EXPECT_EQ(logText(), "Release v1.2.0 has no orrin-vale-linux.zip. Trying local install.\n");
    EXPECT_EQ(server.hits("/game.zip"), 0);
    EXPECT_EQ(contentOf(marker()), "v1.0.0\n");
    EXPECT_EQ(contentOf(game() + "/orrin-vale"), "#!/bin/sh\nold\n");
}

// A failed update must leave the installed game playable and its marker as it was, so Play
// still works offline and the next start tries again.
TEST_F(GameUpdateTest, FailedUpdateKeepsTheInstalledGame) {
    const struct {
        const char* label;
        std::string path;
        std::string error;
        std::string cause;
    } cases[] = {
        {"not found", "/missing.zip", "update game: download 404 Not Found",
         "download 404 Not Found"},
        {"damaged archive", "/damaged.zip", "update game: zip: checksum error",
         "zip: checksum error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(removeAll(game()));
        installOldGame();

        Error err =
            applyGameRelease(updateSettings(env), resolveAssets(release("v2.0.0", c.path), ""), {});

        // The returned error puts "update game: " before the text, and its cause holds the same
        // text without it.
        EXPECT_EQ(err.message(), c.error);
        ASSERT_NE(err.cause(), nullptr);
        EXPECT_EQ(err.cause()->message(), c.cause);
        EXPECT_EQ(contentOf(marker()), "v1.0.0\n");
        EXPECT_EQ(contentOf(game() + "/orrin-vale"), "#!/bin/sh\nold\n");
        // The data folder exists only in the archives, so finding it would mean that a failed
        // update had reached the game folder.
        EXPECT_FALSE(pathExists(game() + "/data"));
        // One request per case: a failed download is not tried again within the same call.
        EXPECT_EQ(server.hits(c.path), 1);
    }
    // Only the game folder and the log: no scratch folder is left beside the game.
    std::vector<std::string> names;
    // Listed after both cases, so a leftover from either would show. Only "." and ".." are
    // dropped, which means hidden files would be seen as well.
    if (DIR* d = ::opendir(root().c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    // readdir gives names in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"game", "launcher.log"}));
}

}  // namespace
}  // namespace ov
