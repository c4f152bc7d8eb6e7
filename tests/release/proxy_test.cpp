// The system's proxy settings in libcurl's terms: the exceptions' translation, which proxy each
// request takes (disabled entries, simple host names, the environment winning), and requests
// really sent through a proxy, including one that asks for a password.
#include <gtest/gtest.h>

#include "release/github_hint.h"
#include "release/release_test_support.h"
#include "test_support/tiny_proxy.h"
#include "transfer/http_client.h"
#include "transfer/http_proxy.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::TinyProxy;

TEST(CurlNoProxyEntry, TranslatesTheSystemsPatterns) {
    const std::pair<const char*, const char*> cases[] = {
        // The exceptions of a new Mac.
        {"*.local", ".local"},
        {"169.254/16", "169.254.0.0/16"},
        // Domains and hosts.
        {"*.Example.COM", ".example.com"},
        {".example.com", ".example.com"},
        {"intranet", "intranet"},
        {" build-7.corp.example ", "build-7.corp.example"},
        {"*", "*"},
        // Addresses and networks, shortened or with trailing wildcards.
        {"10.1.2.3", "10.1.2.3"},
        {"10/8", "10.0.0.0/8"},
        {"172.16/12", "172.16.0.0/12"},
        {"192.168.1.0/24", "192.168.1.0/24"},
        {"192.168.*", "192.168.0.0/16"},
        {"192.168.1.*", "192.168.1.0/24"},
        {"10.*.*.*", "10.0.0.0/8"},
        {"fe80::/10", "fe80::/10"},
        {"[::1]", "::1"},
        // No libcurl form: left out.
        {"www.*.com", ""},
        {"*example.com", ""},
        {"example.com:8080", ""},
        {"300.1/16", ""},
        {"10.0.0.0/33", ""},
        {"192.*.1.*", ""},
        {"", ""},
    };
    for (const auto& [pattern, want] : cases) {
        EXPECT_EQ(curlNoProxyEntry(pattern), want) << "pattern \"" << pattern << "\"";
    }
}

SystemProxies macWithProxies() {
    SystemProxies p;
    p.httpEnable = true;
    p.httpProxy = "proxy.corp.example";
    p.httpPort = 3128;
    p.httpsEnable = true;
    p.httpsProxy = "secure.corp.example";
    p.httpsPort = 8443;
    p.exceptions = {"*.local", "169.254/16", "www.*.com", "intranet.example"};
    return p;
}

TEST(ProxyChoice, FollowsTheSystemUnlessTheEnvironmentNamesAProxy) {
    struct Case {
        const char* what;
        SystemProxies system;
        ProxyEnvironment env;
        const char* url;
        bool libcurlDecides;
        const char* proxy;
        const char* noProxy;
    };
    const char* kList = ".local,169.254.0.0/16,intranet.example";
    SystemProxies httpOnly = macWithProxies();
    httpOnly.httpsEnable = false;  // the secure proxy's host stays filled in, but is off
    SystemProxies noPort = macWithProxies();
    noPort.httpPort = 0;
    SystemProxies simple = macWithProxies();
    simple.excludeSimpleHostnames = true;
    SystemProxies off = macWithProxies();
    off.httpEnable = false;
    off.httpsEnable = false;
    SystemProxies emptyHost = macWithProxies();
    emptyHost.httpsProxy = "  ";
    SystemProxies v6 = macWithProxies();
    v6.httpsProxy = "fd00::1";
    const Case cases[] = {
        {"https takes the secure proxy",
         macWithProxies(),
         {},
         "https://api.github.com/repos/x",
         false,
         "http://secure.corp.example:8443",
         kList},
        {"http takes the web proxy",
         macWithProxies(),
         {},
         "http://mirror.example/a",
         false,
         "http://proxy.corp.example:3128",
         kList},
        {"a disabled secure proxy: https goes straight",
         httpOnly,
         {},
         "https://api.github.com/",
         false,
         "",
         ""},
        {"the web proxy still serves http",
         httpOnly,
         {},
         "http://mirror.example/",
         false,
         "http://proxy.corp.example:3128",
         kList},
        {"no port: HTTP's own",
         noPort,
         {},
         "http://mirror.example/",
         false,
         "http://proxy.corp.example:80",
         kList},
        {"both off", off, {}, "https://api.github.com/", false, "", ""},
        {"an empty host is no proxy", emptyHost, {}, "https://api.github.com/", false, "", ""},
        {"an IPv6 proxy in brackets",
         v6,
         {},
         "https://api.github.com/",
         false,
         "http://[fd00::1]:8443",
         kList},
        {"simple host names go straight", simple, {}, "http://buildbox:8080/x", false, "", ""},
        {"names with a dot still go through",
         simple,
         {},
         "http://build.corp.example/x",
         false,
         "http://proxy.corp.example:3128",
         kList},
        {"addresses are not simple host names",
         simple,
         {},
         "http://10.0.0.5/x",
         false,
         "http://proxy.corp.example:3128",
         kList},
        {"https_proxy wins",
         macWithProxies(),
         {.httpsProxy = "http://other:1"},
         "https://api.github.com/",
         true,
         "",
         ""},
        {"any variable wins, also for the other scheme",
         macWithProxies(),
         {.httpProxy = "http://other:1"},
         "https://api.github.com/",
         true,
         "",
         ""},
        {"all_proxy wins",
         macWithProxies(),
         {.allProxy = "http://other:1"},
         "https://api.github.com/",
         true,
         "",
         ""},
        {"no_proxy alone wins",
         macWithProxies(),
         {.noProxy = "*"},
         "https://api.github.com/",
         true,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpProxySettings s = httpProxySettings(c.system, c.env);
        ProxyChoice choice = proxyChoiceFor(s, c.url);
        EXPECT_EQ(choice.libcurlDecides, c.libcurlDecides);
        EXPECT_EQ(choice.proxy, c.proxy);
        EXPECT_EQ(choice.noProxy, c.noProxy);
    }
    HttpProxySettings s = httpProxySettings(macWithProxies(), {});
    EXPECT_EQ(s.untranslated, std::vector<std::string>{"www.*.com"});
    EXPECT_NE(describeProxySettings(s).find("\"www.*.com\" has no equivalent"), std::string::npos)
        << describeProxySettings(s);
}

TEST(ProxyShown, NamesHostAndPortWithoutCredentials) {
    HttpProxySettings fromEnv = httpProxySettings(
        {}, {.httpsProxy = "http://ann:s3cret@proxy.example:3128", .allProxy = "socks.example"});
    EXPECT_EQ(proxyShownFor(fromEnv, "https://api.github.com/"), "proxy.example:3128");
    // http_proxy is not set: libcurl falls back to all_proxy, at its default port.
    EXPECT_EQ(proxyShownFor(fromEnv, "http://mirror.example/"), "socks.example:1080");
    HttpProxySettings system = httpProxySettings(macWithProxies(), {});
    EXPECT_EQ(proxyShownFor(system, "https://api.github.com/"), "secure.corp.example:8443");
    EXPECT_EQ(proxyShownFor(httpProxySettings({}, {}), "https://api.github.com/"), "");
}

// Requests through a real proxy. Every test leaves the settings as a launcher that never set
// them has them: libcurl reading the (cleared) environment.
class ProxiedRequests : public ::testing::Test {
  protected:
    void SetUp() override { testing::clearProxyEnv(); }
    void TearDown() override { setHttpProxy(httpProxySettings({}, {.noProxy = "unused"})); }

    static SystemProxies through(const TinyProxy& proxy) {
        SystemProxies p;
        p.httpEnable = p.httpsEnable = true;
        p.httpProxy = p.httpsProxy = "127.0.0.1";
        p.httpPort = p.httpsPort = proxy.port();
        return p;
    }
    static Result<std::string> get(const std::string& url) {
        Result<HttpRequest> req = newGetRequest(url);
        if (!req) return req.error();
        auto resp = httpSend(*req, 10s);
        if (!resp) return resp.error();
        if ((*resp)->statusCode() != 200) return Error((*resp)->status());
        std::string body;
        bool more = false;
        if (Error e = (*resp)->readUpTo(1 << 20, &body, &more)) return e;
        return body;
    }
};

TEST_F(ProxiedRequests, GoThroughTheSystemsProxyExceptForItsExceptions) {
    LocalServer origin;
    origin.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    origin.start();
    TinyProxy proxy;

    SystemProxies system = through(proxy);
    system.exceptions = {"*.local", "169.254/16"};
    setHttpProxy(httpProxySettings(system, {}));
    Result<std::string> body = get(origin.url("/hello"));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "hello");
    EXPECT_EQ(proxy.countContaining("GET " + origin.url("/hello")), 1)
        << ::testing::PrintToString(proxy.requests());

    // 127.0.0.0/8 is an exception now: the next request goes straight to the host.
    system.exceptions = {"127/8"};
    setHttpProxy(httpProxySettings(system, {}));
    body = get(origin.url("/hello"));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(proxy.requests().size(), 1u) << ::testing::PrintToString(proxy.requests());
    EXPECT_EQ(origin.seen().size(), 2u);
}

TEST_F(ProxiedRequests, AProxyAskingForAPasswordIsNamedAndTheMessageSaysWhatToDo) {
    TinyProxy proxy(TinyProxy::Mode::AskForPassword);
    setHttpProxy(httpProxySettings(through(proxy), {}));
    const std::string named = "127.0.0.1:" + std::to_string(proxy.port());
    // http: the proxy answers the request itself; https: it answers the tunnel's CONNECT.
    for (const char* url : {"http://orrin-vale.invalid/asset",
                            "https://api.orrin-vale.invalid/repos/x/releases/latest"}) {
        SCOPED_TRACE(url);
        Result<std::string> body = get(url);
        ASSERT_FALSE(body);
        const Error& e = body.error();
        EXPECT_EQ(e.httpStatus(), 407);
        EXPECT_NE(e.message().find("the proxy " + named + " asks for a user name and password"),
                  std::string::npos)
            << e.message();
        EXPECT_NE(e.message().find("http://NAME:PASSWORD@" + named), std::string::npos)
            << e.message();
        const std::string hint = githubHint(e, "");
        EXPECT_EQ(hint.find("Could not reach GitHub"), std::string::npos) << hint;
        EXPECT_NE(hint.find(named), std::string::npos) << hint;
    }
    EXPECT_EQ(proxy.countContaining("CONNECT api.orrin-vale.invalid:443"), 1)
        << ::testing::PrintToString(proxy.requests());
}

TEST_F(ProxiedRequests, CredentialsInTheEnvironmentsProxyAreNeverShown) {
    TinyProxy proxy(TinyProxy::Mode::AskForPassword);
    const std::string address = "http://ann:s3cret@127.0.0.1:" + std::to_string(proxy.port());
    testing::ScopedEnv env("http_proxy", address);
    setHttpProxy(httpProxySettings({}, {.httpProxy = address}));
    Result<std::string> body = get("http://orrin-vale.invalid/asset");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().httpStatus(), 407);
    EXPECT_NE(body.error().message().find("127.0.0.1:" + std::to_string(proxy.port())),
              std::string::npos)
        << body.error().message();
    EXPECT_EQ(body.error().message().find("s3cret"), std::string::npos) << body.error().message();
}

}  // namespace
}  // namespace ov
