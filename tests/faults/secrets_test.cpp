// The token built into a launcher at build time: used, announced without its value, sent only
// to the address first asked, and written nowhere, on success and on failure alike. (The other
// sources are covered across the fault tables.)
#include <gtest/gtest.h>

#include "fault_fixture.h"
#include "test_support/file_probe.h"

namespace ov::testing {
namespace {

class BuiltInToken : public FaultRun {
  protected:
    void SetUp() override {
        FaultRun::SetUp();
        Result<std::string> bytes = readFile(OV_TOKEN_LAUNCHER_PATH);
        ASSERT_TRUE(bytes.ok());
        tokenLauncher_ = *bytes;
        ASSERT_FALSE(writeFile(exe(), tokenLauncher_, 0755));
    }
    std::string tokenLauncher_;
};

TEST_F(BuiltInToken, IsUsedButNeverShownOrForwarded) {
    const std::string token = OV_BUILTIN_TOKEN;
    publish("v1.0.61", {{kGameAsset, gameZip()}});
    startFaultyServer(token);

    LauncherRun ok = runLauncher();
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(inOrder(ok.log, {"Using built-in GitHub access\n", "Game is running."})) << ok.log;
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.61\n");
    expectNoToken(ok, token);
    EXPECT_GT(expectAuthorizationStayedHome(), 0) << "the download never left the first host";

    // Failures quote addresses and answers; none may carry the token.
    publish("v1.0.62", {{kGameAsset, gameZip()}});
    failRequestsEndingIn(kGameAsset, 403);
    LauncherRun failed = runLauncher();
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, "update game: download 403 Forbidden\n");
    expectNoToken(failed, token);

    // A token the service refuses: the answer is a 404, and the hint must not repeat the token.
    stopServer();
    startFaultyServer("some-other-token");
    // With the players' watch: a game that ends at once is seen to, however slow the machine.
    LauncherRun refused =
        runLauncher({{"ORRIN_VALE_SAMPLE_SECONDS", "0"}, {"ORRIN_VALE_TEST_WATCH_MS", ""}});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.log.find("Could not reach GitHub (github 404 Not Found: "), std::string::npos)
        << refused.log;
    expectNoToken(refused, token);
    EXPECT_TRUE(readOr(exe()) == tokenLauncher_);
}

}  // namespace
}  // namespace ov::testing
