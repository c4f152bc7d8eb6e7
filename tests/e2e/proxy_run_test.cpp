// The launcher behind the system's proxy: on the stand-in platform the proxy dictionary is set as
// a Mac's network settings would hold it, and every request of an install goes through a small
// local proxy; the environment's proxy variables still win; a proxy that asks for a password is
// named to the player.
#include <gtest/gtest.h>

#include "launcher_fixture.h"
#include "test_support/file_probe.h"
#include "test_support/tiny_proxy.h"

namespace ov::testing {
namespace {

class ProxyRun : public LauncherE2E {
  protected:
    // The stand-in's proxy dictionary: both web proxies at the proxy, with a new Mac's exceptions.
    static std::string systemProxyAt(const TinyProxy& proxy) {
        const std::string port = std::to_string(proxy.port());
        return "HTTPEnable=1;HTTPProxy=127.0.0.1;HTTPPort=" + port +
               ";HTTPSEnable=1;HTTPSProxy=127.0.0.1;HTTPSPort=" + port +
               ";ExceptionsList=*.local,169.254/16";
    }
};

TEST_F(ProxyRun, TheSystemsProxyCarriesTheInstallUnlessTheEnvironmentNamesOne) {
    packSampleRelease("v1.0.61");
    startServer();
    TinyProxy system;

    LauncherRun first = runLauncher({{"ORRIN_VALE_STANDIN_PROXIES", systemProxyAt(system)}});
    ASSERT_EQ(first.exitCode, 0) << first.err << first.log;
    EXPECT_EQ(readOr(gameDir() + "/.version"), "v1.0.61\n");
    // The release query and the game's archive both came through the proxy, as requests for
    // the release service's own address.
    EXPECT_GE(system.countContaining("GET " + api_ + "/repos/Maelbrook/orrin-vale/releases/latest"),
              1)
        << ::testing::PrintToString(system.requests());
    EXPECT_GE(system.countContaining(std::string("/") + kGameAsset), 1)
        << ::testing::PrintToString(system.requests());
    EXPECT_NE(first.log.find("Proxy: from the system settings: http 127.0.0.1:" +
                             std::to_string(system.port())),
              std::string::npos)
        << first.log;
    expectClean(first);

    // http_proxy names another proxy: the system's is not used at all.
    TinyProxy named;
    const size_t before = system.requests().size();
    LauncherRun second =
        runLauncher({{"ORRIN_VALE_STANDIN_PROXIES", systemProxyAt(system)},
                     {"http_proxy", "http://127.0.0.1:" + std::to_string(named.port())}});
    ASSERT_EQ(second.exitCode, 0) << second.err << second.log;
    EXPECT_GE(named.countContaining("/releases/latest"), 1)
        << ::testing::PrintToString(named.requests());
    EXPECT_EQ(system.requests().size(), before) << ::testing::PrintToString(system.requests());
    expectClean(second);
}

TEST_F(ProxyRun, AProxyAskingForAPasswordIsNamedNotGitHub) {
    startServer();
    TinyProxy proxy(TinyProxy::Mode::AskForPassword);
    LauncherRun run = runLauncher({{"ORRIN_VALE_STANDIN_PROXIES", systemProxyAt(proxy)}});
    EXPECT_EQ(run.exitCode, 1);
    const std::string named = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_NE(run.err.find("the proxy " + named + " asks for a user name and password"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("http://NAME:PASSWORD@" + named), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Could not reach GitHub"), std::string::npos) << run.err;
    EXPECT_GE(proxy.countContaining("/releases/latest"), 1);
    expectClean(run);
}

}  // namespace
}  // namespace ov::testing
