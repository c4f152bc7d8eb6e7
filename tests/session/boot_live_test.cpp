// The live start-up sequence against a release service on loopback: the views each step
// leaves, in order, for every way the sequence can end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file_lock.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/strings.h"
#include "install/game_update.h"
#include "install/locate.h"
#include "release_service.h"
#include "rootdir/game_lock.h"
#include "rootdir/root_lock.h"
#include "session/app.h"
#include "session_fixture.h"
#include "test_support/temp_dir.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

using testing::installGame;
using testing::ReleaseService;
using testing::ServedAsset;
using testing::ServedRelease;
using testing::TaskQueue;
using testing::testApp;
using testing::ViewRecorder;

// The essentials of a view that the state tables fix.
struct State {
    // The texts are compared in full, so a changed word, dash or blank in the window's wording
    // breaks the tables below.
    std::string Status;
    std::string ProgressLabel;
    // From 0 to 1 the bar shows a fraction; -1 stands for an indeterminate bar. The expected
    // values are exact, so the defaulted comparison of doubles needs no tolerance.
    double Progress;
    bool Busy;
    bool PlayEnabled;
    friend bool operator==(const State&, const State&) = default;
    friend std::ostream& operator<<(std::ostream& os, const State& s) {
        return os << "{\"" << s.Status << "\", \"" << s.ProgressLabel << "\", " << s.Progress
                  << ", busy " << s.Busy << ", play " << s.PlayEnabled << "}";
    }
};
// News, versions, Error and LogLine are dropped here, so a test that cares about them has to check
// the view itself.
State stateOf(const SessionView& v) {
    return {v.Status, v.ProgressLabel, v.Progress, v.Busy, v.PlayEnabled};
}

// Goes by the status alone, because label and progress change with every report. A failed update
// has the status Update failed and so doesn't count as downloading.
bool isDownloading(const SessionView& v) { return v.Status == "Updating"; }

const State kChecking{"Checking for updates", "", -1, true, false};
State notesFor(const std::string& tag) { return {"Latest " + tag, "", -1, true, false}; }
// Also the end state when the release has no game build but an older game is installed: what
// counts is that something can be played, not that it is the latest.
const State kReadyInstalled{"Ready", "Game is up to date", 1, false, true};
const State kReadyNoGame{"No game build in this release", "Waiting for a game zip", 1, false,
                         false};
const State kOfflineInstalled{"Offline — local install", "Could not reach GitHub", 0, false, true};
const State kOfflineNoGame{"Cannot update", "No game installed", 0, false, false};

// The sleep keeps the started game alive for three seconds, well beyond the 300 ms gameWatch that
// the stuck-holder test sets before it calls play().
const std::string kGameScript = testing::gameScript("exec sleep 3");

// A game archive of about size bytes: the executable plus incompressible data.
std::string gameZip(size_t size = 1 << 20) {
    std::string data(size, '\0');
    // The fixed seed gives the same bytes on every run, so the archive's size and content do not
    // vary between runs.
    std::mt19937 rng(7);
    for (char& c : data) c = char(rng());
    TempDir dir;
    const std::string path = joinPath(dir.path(), "game.zip");
    std::vector<testing::ZipEntry> entries;
    // On macOS the game is an application bundle, so its folders are entries of their own, parents
    // listed before children.
    if (std::string(kTargetOS) == "darwin") {
        for (const char* d :
             {"OrrinVale.app/", "OrrinVale.app/Contents/", "OrrinVale.app/Contents/MacOS/"}) {
            entries.push_back(testing::unixDir(d));
        }
    }
    entries.push_back(testing::unixFile(testing::gameRelPath(), kGameScript, 0755));
    testing::ZipEntry blob = testing::unixFile("data.bin", data);
    // Stored without compression, the blob sets the archive's size: the default 1 << 20 gives
    // 1,048,576 bytes plus the small script and the zip's own headers.
    blob.store = true;
    entries.push_back(blob);
    EXPECT_EQ(testing::buildZip(path, entries), "");
    Result<std::string> bytes = readFile(path);
    EXPECT_TRUE(bytes);
    // A function that returns a value can't use ASSERT, so a failed read is recorded by the EXPECT
    // above and an empty string is handed on. The bytes are read into memory because the temporary
    // folder goes when this function returns.
    return bytes ? *bytes : "";
}

// One section with two items. The window is expected to show it as the summary, an empty line, the
// heading in capitals and one bullet per item: "A new floor opens.", then "FIXES", "• Ropes hold"
// and "• Torches stay lit".
std::string notesJSON(const std::string& tag) {
    return nlohmann::json{
        {"schema_version", 1},
        {"version", tag},
        {"title", "The Ember Stair"},
        {"summary", "A new floor opens."},
        {"sections", {{{"heading", "Fixes"}, {"items", {"Ropes hold", "Torches stay lit"}}}}}}
        .dump();
}

class BootLive : public ::testing::Test {
  protected:
    // Runs the sequence on this thread, then waits for the launcher update it may start.
    std::vector<SessionView> run(App* app) {
        // The recorder is attached before the sequence starts, so the first view, Checking for
        // updates, is caught too.
        ViewRecorder rec(*app);
        app->bootLive();
        testing::waitForTasks(*app);
        return rec.views();
    }
    std::string gameDir() const { return joinPath(root.path(), "game"); }

    ReleaseService service;
    TempDir root;
    // Taken from assetNames() instead of being spelled out, so the releases served here follow
    // whatever names that function gives for the platform.
    const std::string gameAsset = assetNames().game;
    const std::string launcherAsset = assetNames().launcher;
};

TEST_F(BootLive, DownloadShowsThrottledProgressThenReady) {
    // The archive is slightly over 1 MiB, so pieces of 128 KiB make nine bursts with about 1.2
    // seconds of pauses between them. That spreads the download over enough time for reports
    // between the first and the last.
    const std::string zip = gameZip();
    service.setRelease({"v1.1.0",
                        "Ember Stair",
                        "Release body that structured notes replace.",
                        // Bursts of four client-sized pieces, 150 ms apart: within a burst the
                        // throttle lets one report through, whatever the machine's speed.
                        {{gameAsset, zip, 200, true, 128 * 1024, std::chrono::milliseconds(150)},
                         {"patchnotes.json", notesJSON("v1.1.0")}}});
    App* app = testApp(root.path());
    ViewRecorder rec(*app);
    app->startBoot();  // boot chooses the live sequence: no switch, no variable
    testing::waitForTasks(*app);
    std::vector<SessionView> views = rec.views();

    // An assertion that stops the test, since the lines below index views[1] and cut two views off
    // the front and one off the back.
    ASSERT_GE(views.size(), 5u);
    EXPECT_EQ(stateOf(views[0]), kChecking);
    EXPECT_EQ(stateOf(views[1]), notesFor("v1.1.0"));
    EXPECT_EQ(views[1].NewsTitle, "The Ember Stair");
    EXPECT_EQ(views[1].NewsBody, "A new floor opens.\n\nFIXES\n• Ropes hold\n• Torches stay lit");
    EXPECT_EQ(views[1].RemoteVersion, "v1.1.0");
    // The folder starts without a game, so there is no local version until the install is done;
    // the last view then shows the new tag.
    EXPECT_EQ(views[1].LocalVersion, "");
    EXPECT_EQ(stateOf(views.back()), kReadyInstalled);
    EXPECT_EQ(views.back().LocalVersion, "v1.1.0");
    EXPECT_EQ(views.back().RemoteVersion, "v1.1.0");
    EXPECT_EQ(views.back().PlayLabel, "PLAY");

    // Leaves out the checking and notes views in front and the ready view at the end. Of nine
    // views, for example, the six from index 2 to index 7 remain.
    const std::vector<SessionView> downloading(views.begin() + 2, views.end() - 1);
    ASSERT_GE(downloading.size(), 3u)
        << "first, at least one in between, and the completing report";
    const std::string total = humanBytes(int64_t(zip.size()));
    // The first report comes at zero bytes and the last at the full size, whatever the throttle
    // drops in between.
    EXPECT_EQ(downloading.front().ProgressLabel, "Downloading  0 B / " + total);
    EXPECT_EQ(downloading.front().Progress, 0);
    EXPECT_EQ(downloading.back().ProgressLabel, "Downloading  " + total + " / " + total);
    EXPECT_EQ(downloading.back().Progress, 1);
    // Starts below 0 so that the first report passes. Equal neighbours are allowed; a bar that
    // moves backwards is not. The upper limit on the number of views further down is 32 for this
    // archive, from just over 1 MiB divided by 32 KiB.
    double last = -1;
    for (const SessionView& v : downloading) {
        EXPECT_TRUE(isDownloading(v));
        EXPECT_TRUE(v.Busy);
        EXPECT_FALSE(v.PlayEnabled);
        EXPECT_GE(v.Progress, last);
        last = v.Progress;
    }
    // The client reports at least every 32 KiB; the throttle lets only a fraction through.
    EXPECT_LT(downloading.size(), zip.size() / (32 * 1024));

    // Checks the folder itself: the views could claim a finished update that never reached the
    // disk.
    EXPECT_EQ(readTrim(joinPath(gameDir(), ".version")), "v1.1.0");
    EXPECT_TRUE(gameLooksInstalled(gameDir()));
}

TEST_F(BootLive, DownloadOfUnknownSizeKeepsTheBarIndeterminate) {
    const std::string zip = gameZip(256 * 1024);
    // The false after the status makes the server withhold the size, where the test above passes
    // true. With no total the bar can't show a fraction, so it stays at -1 and the label has no
    // slash.
    service.setRelease({"v2.0.0",
                        "Two",
                        "",
                        {{gameAsset, zip, 200, false, 32 * 1024, std::chrono::milliseconds(5)}}});
    App* app = testApp(root.path());
    std::vector<SessionView> views = run(app);

    ASSERT_GE(views.size(), 4u);
    EXPECT_EQ(stateOf(views.back()), kReadyInstalled);
    const std::vector<SessionView> downloading(views.begin() + 2, views.end() - 1);
    ASSERT_FALSE(downloading.empty());
    for (const SessionView& v : downloading) {
        EXPECT_EQ(v.Progress, -1);
        EXPECT_EQ(v.ProgressLabel.find(" / "), std::string::npos) << v.ProgressLabel;
    }
    // The last report carries the complete byte count even though the total was not known
    // beforehand, so the throttle must let the final report through.
    EXPECT_EQ(downloading.back().ProgressLabel, "Downloading  " + humanBytes(int64_t(zip.size())));
}

// Sequences that end without a download, or whose downloads are checked elsewhere: the states
// outside the Downloading ones, in order.
TEST_F(BootLive, FinalStates) {
    const std::string zip = gameZip(64 * 1024);
    const struct {
        const char* name;
        // Decides three things: whether a game is installed before the run, which version must
        // still be on disk afterwards, and which local version a failed update shows.
        const char* installedTag;  // null: no game installed before the run
        // Applies to the query for the latest release. With 404 and 500 alike the sequence ends
        // offline, without a notes view. An asset's own status is separate: the refused download
        // has 200 here and 404 on the asset.
        int latestStatus;
        std::vector<ServedAsset> assets;
        // A failed update leaves the bar where it stood. It is -1 when the failure comes before
        // any Downloading view, as with the refused and the unsigned archive, and 1 for the
        // damaged archive, which was fetched completely before it failed to open.
        std::vector<State> want;
        // One-sided: false demands that no Downloading view appears, while true merely permits
        // them and leaves their content to the download tests.
        bool mayDownload;
        bool playAfter;
        // Last and with a default, so that rows about unsigned launchers can leave it out. In the
        // row that sets it, the three closing values mean no download, Play offered and a
        // publisher key present.
        bool signedReleases = false;  // a launcher built with a publisher key
    } cases[] = {
        {"already current",
         "v1.1.0",
         200,
         {{gameAsset, zip}},
         {kChecking, notesFor("v1.1.0"), kReadyInstalled},
         false,
         true},
        {"offline with a game", "v1.0.0", 404, {}, {kChecking, kOfflineInstalled}, false, true},
        {"offline without a game", nullptr, 500, {}, {kChecking, kOfflineNoGame}, false, false},
        {"release without a game build",
         nullptr,
         200,
         {},
         {kChecking, notesFor("v1.1.0"), kReadyNoGame},
         false,
         false},
        {"release without a game build, older game kept",
         "v1.0.0",
         200,
         {},
         {kChecking, notesFor("v1.1.0"), kReadyInstalled},
         false,
         true},
        {"download refused, no game",
         nullptr,
         200,
         {{gameAsset, "", 404}},
         {kChecking,
          notesFor("v1.1.0"),
          {"Update failed", "update game: download 404 Not Found", -1, false, false}},
         false,
         false},
        {"damaged archive, older game kept",
         "v1.0.0",
         200,
         {{gameAsset, "this is not a zip archive"}},
         {kChecking,
          notesFor("v1.1.0"),
          {"Update failed", "update game: zip: not a valid zip file", 1, false, true}},
         true,
         true},
        {"unsigned archive, older game kept",
         "v1.0.0",
         200,
         {{gameAsset, zip}},
         {kChecking,
          notesFor("v1.1.0"),
          {"Update failed",
           "update game: signature check failed for asset " + gameAsset + ": the release has no " +
               gameAsset + ".minisig",
           -1, false, true}},
         false,
         true,
         true},
    };
    // Any well-formed key will do: nothing in this release is signed.
    const Result<MinisignKey> key =
        parseMinisignKey("RWQhP4FUnR2QbsUyE69BBgAegkw3PaIqEMC6NryDVOmfsXLPnUkKHLvd");
    ASSERT_TRUE(key.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row keeps the game installed by one row from deciding the outcome of
        // the next.
        TempDir caseRoot;
        if (c.installedTag) installGame(caseRoot.path(), kGameScript, c.installedTag);
        // The service is shared by all rows, so status and release are both set anew before each
        // start.
        service.setLatestStatus(c.latestStatus);
        service.setRelease({"v1.1.0", "Ember Stair", "Fixes.", c.assets});
        App* app =
            testApp(caseRoot.path(), "", c.signedReleases ? std::optional(*key) : std::nullopt);
        ViewRecorder rec(*app);
        app->bootLive();
        testing::waitForTasks(*app);

        std::vector<State> got;
        int downloadStates = 0;
        // Splits the recorded views in two: Downloading views are merely counted, since their
        // number depends on timing, and the others must match the row's list exactly and in order.
        for (const SessionView& v : rec.views()) {
            if (isDownloading(v))
                ++downloadStates;
            else
                got.push_back(stateOf(v));
        }
        EXPECT_EQ(got, c.want);
        if (!c.mayDownload) {
            EXPECT_EQ(downloadStates, 0);
        }

        // Taken after the background tasks have finished, so a change they made to the final view
        // would show up here.
        const SessionView last = app->snapshot();
        EXPECT_EQ(last.PlayEnabled, c.playAfter);
        EXPECT_EQ(last.PlayLabel, "PLAY");
        if (c.latestStatus != 200) {
            EXPECT_EQ(last.NewsTitle, "Offline");
            EXPECT_EQ(last.NewsBody, last.Error);
            EXPECT_EQ(last.RemoteVersion, "");
        } else if (got.back().Status == "Update failed") {
            // The failure text appears twice, as the label under the bar and as the error. The
            // remote version stays known because the query itself succeeded.
            EXPECT_EQ(last.Error, got.back().ProgressLabel);
            EXPECT_EQ(last.RemoteVersion, "v1.1.0");
            // The local version shows what is still installed.
            EXPECT_EQ(last.LocalVersion, c.installedTag ? c.installedTag : "");
        }
        if (c.installedTag) {
            // Whatever happened, the installed game is still there to play.
            EXPECT_TRUE(gameLooksInstalled(joinPath(caseRoot.path(), "game")));
            // The version file must still hold the old tag: after the damaged v1.1.0 archive, for
            // instance, it still reads v1.0.0.
            EXPECT_EQ(readTrim(joinPath(caseRoot.path(), "game/.version")), c.installedTag);
        }
    }
    service.setLatestStatus(200);
}

TEST_F(BootLive, OfflineTextsComeFromTheHint) {
    const struct {
        // The same 404 is explained differently. Without a token the text suggests a private
        // repository; with one, that the service could not be reached.
        const char* token;
        bool installed;
        const char* hintStart;
    } cases[] = {
        {"", true, "GitHub returned 404 — this repo is private"},
        {"", false, "GitHub returned 404 — this repo is private"},
        {"secret-token", true, "Could not reach GitHub: "},
    };
    service.setLatestStatus(404);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token) + (c.installed ? " installed" : " not installed"));
        TempDir caseRoot;
        if (c.installed) installGame(caseRoot.path(), kGameScript, "v1.0.0");
        App* app = testApp(caseRoot.path(), c.token);
        std::vector<SessionView> views = run(app);
        const SessionView& v = views.back();
        // rfind with position 0 can match only at the start, so it returns 0 for a text that
        // begins with hintStart and npos for any other.
        EXPECT_EQ(v.Error.rfind(c.hintStart, 0), 0u) << v.Error;
        EXPECT_NE(v.Error.find("404"), std::string::npos);
        EXPECT_EQ(v.NewsBody, v.Error);
        // Matters for the row with a token: the error is shown in the window, so the token must
        // not appear in it.
        EXPECT_EQ(v.Error.find("secret-token"), std::string::npos);
        if (c.installed) {
            // The detail line carries the query's own error, which the hint ends with.
            EXPECT_FALSE(v.LogLine.empty());
            // Every text ends with an empty string, so this check means something only because
            // LogLine was found non-empty first.
            EXPECT_TRUE(hasSuffix(v.Error, v.LogLine)) << v.LogLine;
        } else {
            EXPECT_EQ(v.LogLine, "");
        }
        EXPECT_EQ(app->pendingTasks(), 0) << "no launcher update after a failed query";
    }
    service.setLatestStatus(200);
}

TEST_F(BootLive, NewsTitleAndBody) {
    const std::string fallback = "A new climb is ready. Press PLAY when the bar fills.";
    const struct {
        const char* name;
        // A name of nothing but blanks is replaced by Release and the tag. Any other name is kept
        // as it is, including the blanks around it.
        std::string releaseName;
        // Markdown becomes plain text: "## Fixes\r\n- **Ropes** hold" loses the heading and bold
        // marks, its CRLF becomes a single newline and the dash a bullet. A body of blanks and
        // newlines counts as empty and gives the fallback text.
        std::string body;
        bool structured;
        std::string wantTitle;
        std::string wantBody;
    } cases[] = {
        {"blank name", "   ", "## Fixes\r\n- **Ropes** hold", false, "Release v1.4.0",
         "Fixes\n• Ropes hold"},
        {"name kept with its blanks", "  Ember Stair ", "Body", false, "  Ember Stair ", "Body"},
        {"empty body", "Ember Stair", " \n ", false, "Ember Stair", fallback},
        {"structured notes win", "Ember Stair", "Body", true, "The Ember Stair",
         "A new floor opens.\n\nFIXES\n• Ropes hold\n• Torches stay lit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseRoot;
        std::vector<ServedAsset> assets;
        if (c.structured) assets.push_back({"patchnotes.json", notesJSON("v1.4.0")});
        service.setRelease({"v1.4.0", c.releaseName, c.body, assets});
        App* app = testApp(caseRoot.path());
        std::vector<SessionView> views = run(app);
        // Checking, notes and the final view. No row offers a game asset, so nothing is downloaded
        // and the notes view is reliably at index 1.
        ASSERT_EQ(views.size(), 3u);
        EXPECT_EQ(views[1].NewsTitle, c.wantTitle);
        EXPECT_EQ(views[1].NewsBody, c.wantBody);
        EXPECT_EQ(views[1].Error, "");
        EXPECT_EQ(views[2].NewsTitle, c.wantTitle);  // kept by the final step
    }
}

// A second start against an unchanged release: the query and the notes are answered 304 and
// the window shows exactly what the first start showed.
TEST_F(BootLive, AnUnchangedReleaseIsShownFromTheKeptAnswers) {
    service.setRelease(
        {"v1.4.0", "Ember Stair", "Body", {{"patchnotes.json", notesJSON("v1.4.0")}}});
    // Both starts use the same root folder. With a different one, the second start would have no
    // earlier answers to build on.
    std::vector<SessionView> first = run(testApp(root.path()));
    EXPECT_EQ(service.notModifiedAnswers("latest"), 0);
    std::vector<SessionView> second = run(testApp(root.path()));
    EXPECT_EQ(service.notModifiedAnswers("latest"), 1);
    EXPECT_EQ(service.notModifiedAnswers("patchnotes.json"), 1);
    // Still one after two starts, because the 304 carried no content and the second start had to
    // use the notes it kept.
    EXPECT_EQ(service.downloads("patchnotes.json"), 1);
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stateOf(second[i]), stateOf(first[i]));
        EXPECT_EQ(second[i].NewsTitle, first[i].NewsTitle);
        EXPECT_EQ(second[i].NewsBody, first[i].NewsBody);
        EXPECT_EQ(second[i].Error, first[i].Error);
    }
    // Comparing the starts with each other would also pass if both had shown the plain release
    // body. This pins the title that comes from the structured notes.
    EXPECT_EQ(first.back().NewsTitle, "The Ember Stair");
}

// Another launcher holds the root folder when the window starts: the status line says so, and who
// holds it, while this one waits; the work the other one did meanwhile (the game installed) is
// found, not done again.
TEST_F(BootLive, WaitsForAnotherLauncherAndFindsItsWork) {
    service.setRelease({"v1.1.0", "Ember", "", {{gameAsset, gameZip(64 * 1024)}}});
    App* app = testApp(root.path());
    ViewRecorder rec(*app);
    Result<FileLock> other = FileLock::acquire(joinPath(root.path(), ".launcher.lock"));
    ASSERT_TRUE(other) << other.error().message();
    // Writes the holder's number through the descriptor of the held lock. 4242 is just a recorded
    // number; no such process has to exist.
    recordLockHolder(other->fd(), 4242);
    const State waiting{"Another launcher is updating this folder; waiting", "", -1, true, false};
    // bootLive blocks until the lock is free, so it needs a thread of its own while this one plays
    // the other launcher.
    std::thread boot([app] { app->bootLive(); });
    // The result is kept and asserted after the join. Leaving the test here with the thread still
    // joinable would destroy it and end the whole test program.
    const bool waited = testing::waitUntil([&] {
        std::vector<SessionView> views = rec.views();
        return std::any_of(views.begin(), views.end(),
                           [&](const SessionView& v) { return stateOf(v) == waiting; });
    });
    // What the other launcher does meanwhile.
    installGame(root.path(), kGameScript, "v1.1.0");
    // Released after the game has been installed, so that the waiting launcher finds v1.1.0 in
    // place as soon as it gets the lock.
    other->release();
    boot.join();
    testing::waitForTasks(*app);

    ASSERT_TRUE(waited);
    std::vector<State> states;
    for (const SessionView& v : rec.views()) states.push_back(stateOf(v));
    // The checking view comes twice, before the wait and again once the lock is had. Ready follows
    // the notes directly, with no Downloading view between.
    EXPECT_EQ(states, (std::vector<State>{kChecking, waiting, kChecking, notesFor("v1.1.0"),
                                          kReadyInstalled}));
    // Index 1 is the waiting view. Only the beginning is compared, because the time that follows
    // differs from run to run.
    EXPECT_TRUE(hasPrefix(rec.views()[1].LogLine, "Held by process 4242 since "))
        << rec.views()[1].LogLine;
    EXPECT_EQ(service.downloads(gameAsset), 0) << "the game was downloaded again";
}

// Starts where the window must not change the folder: a game from it runs (its lock held), or
// the root folder's lock cannot be had at all. Either way nothing is asked of the release
// service and nothing downloaded; the window says why, and offers Play only for an installed
// game that is not already running.
TEST_F(BootLive, LeavesTheFolderAloneWhileTheGameRunsOrWithoutTheLock) {
    service.setRelease({"v1.1.0", "Ember", "", {{gameAsset, gameZip(64 * 1024)}}});
    {
        installGame(root.path(), kGameScript, "v1.0.0");
        Result<GameLock> game = GameLock::claim(root.path());
        // Two conditions, since a claim may succeed without the lock being held, and the start
        // below needs a lock that is really held.
        ASSERT_TRUE(game && game->held());
        App* app = testApp(root.path());
        app->bootLive();
        testing::waitForTasks(*app);
        // Play is off although v1.0.0 is installed, because that game counts as running. The inner
        // scope then ends the claim, and the second half can expect Play to be on.
        EXPECT_EQ(stateOf(app->snapshot()),
                  (State{"Orrin Vale is already running",
                         "The update waits until the game has closed", 0, false, false}));
    }
    const std::string lockPath = joinPath(root.path(), ".launcher.lock");
    // Whatever the first start left at this path has to go before a folder can take its place. The
    // folder then makes the open fail.
    ASSERT_FALSE(removeAll(lockPath));
    ASSERT_FALSE(mkdirAll(lockPath, 0755));
    App* app = testApp(root.path());
    app->bootLive();
    testing::waitForTasks(*app);
    const SessionView v = app->snapshot();
    EXPECT_EQ(stateOf(v), (State{"Not updated — local install",
                                 "Could not lock the launcher folder", 0, false, true}));
    EXPECT_EQ(v.Error, "Cannot lock " + lockPath +
                           ": is a directory. Remove it or fix its permissions; the game was not "
                           "updated.");
    // Checked once at the end, so it covers both starts: neither the running game nor the missing
    // lock led to a download.
    EXPECT_EQ(service.downloads(gameAsset), 0);
    EXPECT_EQ(readTrim(joinPath(root.path(), "game/.version")), "v1.0.0");
}

// Another launcher holds the root folder and never lets go (stopped or hung): after the wait the
// window says who holds it, changes nothing, and offers Play for the installed game, which
// starts.
TEST_F(BootLive, StuckHolderIsWaitedForOnlySoLongThenPlayStartsTheInstalledGame) {
    service.setRelease({"v1.1.0", "Ember", "", {{gameAsset, gameZip(64 * 1024)}}});
    installGame(root.path(), kGameScript, "v1.0.0");
    // Held until after play() below, which shows that starting the installed game does not depend
    // on the root folder's lock.
    Result<FileLock> stuck = FileLock::acquire(joinPath(root.path(), ".launcher.lock"));
    ASSERT_TRUE(stuck) << stuck.error().message();
    recordLockHolder(stuck->fd(), 4242);
    launcherEnv env = testing::envFor(root.path());
    // Limits the wait, so the test ends soon although the lock is not released. The same value
    // comes back in the error text as "for 300 ms".
    env.rootLockWait = std::chrono::milliseconds(300);
    App* app = newApp(env);
    app->timing.gameWatch = std::chrono::milliseconds(300);
    app->bootLive();
    testing::waitForTasks(*app);

    const SessionView v = app->snapshot();
    EXPECT_EQ(stateOf(v), (State{"Not updated — local install",
                                 "Could not lock the launcher folder", 0, false, true}));
    EXPECT_TRUE(hasPrefix(v.Error, "Another launcher (process 4242 since ")) << v.Error;
    // Searched for instead of compared whole, because the time since which the lock was held
    // stands between this part and the beginning checked above.
    EXPECT_NE(v.Error.find(" has held this folder for 300 ms and may be stuck; the game was not "
                           "updated. Close that launcher, or end process 4242, and start again "
                           "to update."),
              std::string::npos)
        << v.Error;
    EXPECT_EQ(service.downloads(gameAsset), 0);
    EXPECT_EQ(readTrim(joinPath(root.path(), "game/.version")), "v1.0.0");

    app->play();
    EXPECT_TRUE(app->Closed()) << app->snapshot().Error;
    stuck->release();
}

TEST_F(BootLive, LauncherUpdateFollowsReadyUnlessTheSessionIsEnding) {
    const std::string launcherZipPath = joinPath(root.path(), "l.zip");
    // The zip is built in the fixture's own root, read into memory and deleted. The starts below
    // use separate roots, so it can't be mistaken for something the launcher left.
    ASSERT_EQ(testing::buildZip(launcherZipPath,
                                {testing::unixFile("orrin-vale-launcher", "new launcher", 0755)}),
              "");
    Result<std::string> launcherZip = readFile(launcherZipPath);
    ASSERT_TRUE(launcherZip);
    ASSERT_FALSE(removeAll(launcherZipPath));
    // The release has a launcher but no game, which is why the sequence ends in kReadyNoGame and
    // the one task left over is the launcher's update.
    service.setRelease({"v9.9.9", "Far future", "", {{launcherAsset, *launcherZip}}});

    for (bool quitFirst : {true, false}) {
        SCOPED_TRACE(quitFirst ? "quit before the task runs" : "session still open");
        TempDir caseRoot;
        App* app = testApp(caseRoot.path());
        // Holds the tasks back instead of letting them run, which gives the test a moment between
        // the end of the sequence and the update in which to quit.
        TaskQueue tasks(*app);
        ViewRecorder rec(*app);
        // The service counts over both rounds, so each round compares against its own starting
        // value.
        const int before = service.downloads(launcherAsset);
        app->bootLive();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(stateOf(app->snapshot()), kReadyNoGame);
        if (quitFirst) app->Key("escape");
        // Counted after the key press, so that a view caused by quitting is not blamed on the
        // update.
        const size_t patches = rec.views().size();
        tasks.runAllConcurrently();

        EXPECT_EQ(service.downloads(launcherAsset) - before, quitFirst ? 0 : 1);
        // The new launcher is staged beside the old one with .new added. After a quit the task
        // still runs but must leave no such file.
        EXPECT_EQ(pathExists(joinPath(caseRoot.path(), "orrin-vale-launcher.new")), !quitFirst);
        EXPECT_EQ(rec.views().size(), patches) << "the launcher update changes nothing on screen";
    }
}

}  // namespace
}  // namespace ov
