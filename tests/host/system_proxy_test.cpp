// The system's proxy settings read through the bridge: on the stand-in platform, the dictionary
// SCDynamicStoreCopyProxies gives is the one the stand-in's setting describes, read with the same
// CoreFoundation calls a Mac answers.
#include "host/system_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/standin/runtime.h"
#include "host/standin/systemconfiguration.h"

namespace ov {
namespace {

// The stand-in's setting for one test; unset again afterwards.
class StandinProxies {
  public:
    explicit StandinProxies(std::optional<std::string> value) {
        if (value) {
            ::setenv(standin::kProxySettingVariable, value->c_str(), 1);
        } else {
            ::unsetenv(standin::kProxySettingVariable);
        }
    }
    ~StandinProxies() { ::unsetenv(standin::kProxySettingVariable); }
};

TEST(SystemProxies, ReadsTheDictionaryTheSystemHolds) {
    StandinProxies set(
        "HTTPEnable=1;HTTPProxy=proxy.corp.example;HTTPPort=3128;"
        "HTTPSEnable=0;HTTPSProxy=secure.corp.example;HTTPSPort=8443;"
        "ExceptionsList=*.local, 169.254/16,intranet;ExcludeSimpleHostnames=1;"
        "ProxyAutoConfigEnable=1;ProxyAutoConfigURLString=http://wpad/wpad.dat");
    const size_t before = standin::liveObjects();
    Result<SystemProxies> p = readSystemProxies();
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_TRUE(p->httpEnable);
    EXPECT_EQ(p->httpProxy, "proxy.corp.example");
    EXPECT_EQ(p->httpPort, 3128);
    EXPECT_FALSE(p->httpsEnable);
    EXPECT_EQ(p->httpsProxy, "secure.corp.example");
    EXPECT_EQ(p->httpsPort, 8443);
    EXPECT_EQ(p->exceptions, (std::vector<std::string>{"*.local", "169.254/16", "intranet"}));
    EXPECT_TRUE(p->excludeSimpleHostnames);
    EXPECT_TRUE(p->autoConfigEnable);
    // The dictionary and every key made to look into it were released.
    EXPECT_EQ(standin::liveObjects(), before);
}

TEST(SystemProxies, AMacWithoutProxiesAndEntriesOfTheWrongType) {
    {
        StandinProxies unset(std::nullopt);
        Result<SystemProxies> p = readSystemProxies();
        ASSERT_TRUE(p) << p.error().message();
        EXPECT_FALSE(p->httpEnable);
        EXPECT_FALSE(p->httpsEnable);
        EXPECT_TRUE(p->httpProxy.empty());
        EXPECT_EQ(p->exceptions, (std::vector<std::string>{"*.local", "169.254/16"}));
        EXPECT_FALSE(p->excludeSimpleHostnames);
    }
    {
        // A port that is no number is no port; a port out of range neither.
        StandinProxies set(
            "HTTPSEnable=1;HTTPSProxy=secure.example;HTTPSPort=eighty;"
            "HTTPPort=70000;HTTPEnable=1");
        Result<SystemProxies> p = readSystemProxies();
        ASSERT_TRUE(p) << p.error().message();
        EXPECT_TRUE(p->httpsEnable);
        EXPECT_EQ(p->httpsPort, 0);
        EXPECT_EQ(p->httpPort, 0);
        EXPECT_TRUE(p->exceptions.empty());
    }
}

}  // namespace
}  // namespace ov
