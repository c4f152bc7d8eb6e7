// Past the release service's hourly allowance of API requests: the launcher learns the latest
// tag from the web page's redirect and downloads the assets by name, remembers the refusal so
// that later starts do not ask the API before its reset, and never installs an older release
// this way.
#include <gtest/gtest.h>

#include "core/fsutil.h"
#include "launcher_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

class ApiLimitRun : public LauncherE2E {
  protected:
    // A server whose allowance of API requests is used up from the start.
    void startExhaustedServer() {
        relserver::ServerOptions opts;
        opts.apiRequestsPerHour = 0;
        ASSERT_NO_FATAL_FAILURE(server_.serve(opts));
        api_ = server_->apiRoot();
    }
    std::string installedTag() const { return readTrim(gameDir() + "/.version"); }
    std::string repoPath() const { return std::string("/") + kOwner + "/" + kRepo; }
};

TEST_F(ApiLimitRun, InstallsAndUpdatesThroughTheWebAndNeverDowngrades) {
    publish("v1.0.1", {{kGameAsset, gameZip()}});
    startExhaustedServer();
    const std::string apiQuery = "/repos/" + std::string(kOwner) + "/" + kRepo + "/releases/latest";
    const std::string webPage = repoPath() + "/releases/latest";

    // A first install: the API refuses, the web page names the tag, the game comes by name.
    LauncherRun first = runLauncher();
    ASSERT_EQ(first.exitCode, 0) << first.err << first.log;
    EXPECT_EQ(installedTag(), "v1.0.1");
    EXPECT_EQ(occurrences(first.log, "refused the release query for its request limit"), 1)
        << first.log;
    EXPECT_TRUE(inOrder(first.log, {"through GitHub's web page instead", "Game is running."}))
        << first.log;
    EXPECT_EQ(served(apiQuery, 403), 1);
    EXPECT_EQ(served(webPage, 302), 1);
    EXPECT_EQ(served(repoPath() + "/releases/download/v1.0.1/" + kGameAsset, 200), 1);
    EXPECT_TRUE(pathExists(root_ + "/.api-limited"));
    expectClean(first);

    // An update: the remembered refusal sends the start to the web at once, without a request
    // to the API before its reset.
    publish("v1.0.2", {{kGameAsset, zipBytes({unixFile("OrrinVale", sampleGame_, 0755),
                                              unixFile("news.txt", "second", 0644)})}});
    LauncherRun second = runLauncher();
    ASSERT_EQ(second.exitCode, 0) << second.err << second.log;
    EXPECT_EQ(installedTag(), "v1.0.2");
    EXPECT_EQ(readOr(gameDir() + "/news.txt", ""), "second");
    EXPECT_EQ(occurrences(second.log, "refused this network's requests until"), 1) << second.log;
    EXPECT_EQ(served(apiQuery, 403), 1) << "the API was asked before its reset";
    EXPECT_EQ(served(webPage, 302), 2);

    // The web page names an older release: it is not installed, and the installed game starts.
    ASSERT_FALSE(writeFile(releases_ + "/" + kOwner + "/" + kRepo + "/latest", "v1.0.1\n", 0644));
    LauncherRun third = runLauncher();
    EXPECT_EQ(third.exitCode, 0) << third.err << third.log;
    EXPECT_EQ(installedTag(), "v1.0.2");
    EXPECT_TRUE(inOrder(
        third.log, {"names release v1.0.1, older than the installed v1.0.2", "Game is running."}))
        << third.log;
    EXPECT_EQ(served(repoPath() + "/releases/download/v1.0.1/" + kGameAsset, 200), 1);
    EXPECT_EQ(served(apiQuery, 403), 1);
}

}  // namespace
}  // namespace ov::testing
