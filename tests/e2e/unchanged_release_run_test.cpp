// Starts against a release that has not changed since the game was installed: the installed game
// is checked against the file manifest kept beside it, so such a start asks the release service
// one question and downloads nothing.
#include <gtest/gtest.h>

#include "core/fsutil.h"
#include "core/strings.h"
#include "launcher_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

constexpr const char* kKept = ".game-manifest.json";

class UnchangedReleaseRun : public LauncherE2E {
  protected:
    // The paths asked for since the request numbered from.
    std::vector<std::string> pathsSince(size_t from) const {
        std::vector<std::string> out;
        const auto seen = server_->requestsSeen();
        for (size_t i = from; i < seen.size(); ++i) out.push_back(seen[i].path);
        return out;
    }
    size_t requestCount() const { return server_->requestsSeen().size(); }
    // Runs the launcher once; the start must end well with the game up to date.
    void startUpToDate() {
        LauncherRun run = runLauncher();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(inOrder(run.out, {"Game is up to date (v1.0.61)", "Game is running."}))
            << run.out;
        expectClean(run);
    }
};

TEST_F(UnchangedReleaseRun, ThreeStartsSendThreeReleaseQueriesAndNothingElse) {
    packSampleRelease("v1.0.61");
    startServer();
    LauncherRun install = runLauncher();
    ASSERT_EQ(install.exitCode, 0) << install.err;
    ASSERT_EQ(served(kManifest), 1) << "the install fetches the manifest it keeps";
    EXPECT_EQ(fileMode(root_ + "/" + kKept), 0644);

    const size_t before = requestCount();
    for (int i = 0; i < 3; ++i) startUpToDate();
    const std::string query = std::string("/repos/") + kOwner + "/" + kRepo + "/releases/latest";
    EXPECT_EQ(pathsSince(before), std::vector<std::string>(3, query));
}

// The kept manifest stands only for the very manifest the release lists: a file that was damaged,
// or a manifest the publisher replaced under the same tag, is fetched once more and kept again.
TEST_F(UnchangedReleaseRun, AKeptManifestThatNoLongerMatchesIsFetchedOnce) {
    packSampleRelease("v1.0.61");
    startServer();
    ASSERT_EQ(runLauncher().exitCode, 0);
    const std::string kept = root_ + "/" + kKept;
    const std::string published = tagDir("v1.0.61") + "/" + kManifest;

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"damaged kept file",
         [&] {
             std::string text = readOr(kept);
             text[text.size() / 2] ^= 1;
             ASSERT_FALSE(writeFile(kept, text, 0644));
         }},
        {"kept file gone", [&] { ASSERT_FALSE(removeAll(kept)); }},
        // Same entries, other bytes: the release now lists another digest for it.
        {"manifest republished",
         [&] { ASSERT_FALSE(writeFile(published, readOr(published) + " \n", 0644)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const int fetched = served(kManifest);
        startUpToDate();
        EXPECT_EQ(served(kManifest), fetched + 1);
        startUpToDate();
        EXPECT_EQ(served(kManifest), fetched + 1) << "the manifest fetched again is not kept";
    }
}

}  // namespace
}  // namespace ov::testing
