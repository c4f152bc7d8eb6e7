// The HTTP client: headers across redirects, the redirect cap, status texts, the one deadline,
// short bodies, chunking, proxies from the environment and extra TLS roots.
#include "transfer/http_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <thread>

#include "core/fsutil.h"
#include "release/download.h"
#include "release/github.h"
#include "release/release_test_support.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::RawServer;
using testing::ScopedEnv;
using testing::ScopedTrust;

// Common base of the client tests. Whatever proxy the developer's shell names is removed before
// each test, so requests to the loopback servers go direct; a derived fixture that overrides SetUp
// has to call this one itself.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::clearProxyEnv(); }
};

// Builds, sends and reads one GET, folding an error from any of the three steps into the returned
// Result, so a test tells them apart only by message. An HTTP status such as 404 is not an error
// here: the body still comes back.
Result<std::string> getText(const std::string& url, const HttpHeaders& headers = {},
                            std::chrono::milliseconds limit = 10s, std::string* status = nullptr) {
    Result<HttpRequest> req = newGetRequest(url);
    if (!req) return req.error();
    req->headers = headers;
    auto resp = httpSend(*req, limit);
    if (!resp) return resp.error();
    // Copied out before the body is read, so the caller has the status even when reading the body
    // then fails.
    if (status) *status = (*resp)->status();
    std::string body;
    bool more = false;
    // Reads at most 1 MiB. The "more" flag is dropped, so a longer body would come back cut
    // without notice; tests of large bodies call httpSend themselves.
    if (Error e = (*resp)->readUpTo(1 << 20, &body, &more)) return e;
    return body;
}

// Fills a throwaway request and hands back only its headers, so the tests send what
// applyGitHubHeaders really sets. With asset true the Accept value is application/octet-stream,
// with false application/vnd.github+json; an empty token gives no Authorization.
HttpHeaders githubHeaders(const std::string& token, bool asset) {
    HttpRequest r;
    applyGitHubHeaders(r, token, asset);
    return r.headers;
}

TEST_F(HttpClientTest, SendsTheHeadersToTheFirstHost) {
    LocalServer srv;
    srv.http().Get("/x", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    srv.start();
    Result<std::string> body = getText(srv.base() + "/x", githubHeaders("tok", false));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "ok");
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].get("User-Agent"), "orrin-vale-launcher");
    EXPECT_EQ(seen[0].get("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].get("Accept"), "application/vnd.github+json");
    // Exactly one Accept: a default one sent by the HTTP library next to ours would leave the
    // server to choose between them.
    EXPECT_EQ(seen[0].headers.count("Accept"), 1u);
}

TEST_F(HttpClientTest, RedirectToAnotherHostDropsAuthorizationOnly) {
    LocalServer srv;
    // The handlers must be registered before start(), but the port is known only after it. The
    // handler therefore captures this variable by reference and reads it when a request arrives,
    // by which time it has been assigned.
    int port = 0;
    srv.http().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://localhost:" + std::to_string(port) + "/final", 302);
    });
    srv.http().Get("/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("final", "text/plain");
    });
    srv.start();
    port = srv.port();
    Result<std::string> body = getText(srv.base() + "/start", githubHeaders("tok", true));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "final");
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].get("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[1].host, "localhost:" + std::to_string(port));
    EXPECT_FALSE(seen[1].has("Authorization"));
    EXPECT_EQ(seen[1].get("User-Agent"), "orrin-vale-launcher");
    EXPECT_EQ(seen[1].get("Accept"), "application/octet-stream");
}

TEST_F(HttpClientTest, RedirectOnTheSameHostKeepsAuthorization) {
    LocalServer srv;
    srv.http().Get("/start", [](const httplib::Request&, httplib::Response& res) {
        // A relative Location has to be resolved against the current address, which leaves scheme,
        // host and port unchanged.
        res.set_redirect("/final", 301);
    });
    srv.http().Get("/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("final", "text/plain");
    });
    srv.start();
    ASSERT_TRUE(getText(srv.base() + "/start", githubHeaders("tok", false)));
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/final");
    EXPECT_EQ(seen[1].get("Authorization"), "Bearer tok");
}

TEST_F(HttpClientTest, AuthorizationStaysBehindOnceAHopLeftTheFirstHost) {
    LocalServer srv;
    int port = 0;
    srv.http().Get("/a", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://localhost:" + std::to_string(port) + "/b", 307);
    });
    srv.http().Get("/b", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/c", 308);
    });
    srv.http().Get("/c", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("c", "text/plain");
    });
    srv.start();
    port = srv.port();
    ASSERT_TRUE(getText(srv.base() + "/a", githubHeaders("tok", false)));
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].has("Authorization"));
    EXPECT_FALSE(seen[1].has("Authorization"));
    EXPECT_FALSE(seen[2].has("Authorization"));
    EXPECT_EQ(seen[2].get("User-Agent"), "orrin-vale-launcher");
}

// The same host on another port, or under another scheme, is another origin: the token stays
// behind, the other headers go along.
TEST_F(HttpClientTest, RedirectToAnotherPortOrSchemeDropsAuthorization) {
    LocalServer other;
    other.http().Get("/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("final", "text/plain");
    });
    other.start();
    const std::string target = other.base() + "/final";  // http://127.0.0.1:<other port>

    TempDir dir;
    std::string cert, key;
    ASSERT_TRUE(testing::makeSelfSignedCert(dir.path(), &cert, &key));
    ScopedTrust trust({.certFile = cert});
    // The plain server differs from the target only in its port; the TLS one differs in scheme as
    // well. Both rounds must lose the token.
    LocalServer plain, tls(cert, key);
    for (LocalServer* srv : {&plain, &tls}) {
        srv->http().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(target, 302);
        });
        srv->start();
    }
    for (LocalServer* first : {&plain, &tls}) {
        SCOPED_TRACE(first->base());
        // The target server is shared by both rounds and its list of requests keeps growing: it
        // holds 0 entries before the first round and 1 before the second, so the check counts from
        // here.
        const size_t before = other.seen().size();
        Result<std::string> body = getText(first->base() + "/start", githubHeaders("tok", true));
        ASSERT_TRUE(body) << body.error().message();
        EXPECT_EQ(*body, "final");
        ASSERT_EQ(first->seen().size(), 1u);
        EXPECT_EQ(first->seen()[0].get("Authorization"), "Bearer tok");
        auto seen = other.seen();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().host, "127.0.0.1:" + std::to_string(other.port()));
        EXPECT_FALSE(seen.back().has("Authorization"));
        EXPECT_EQ(seen.back().get("User-Agent"), "orrin-vale-launcher");
        EXPECT_EQ(seen.back().get("Accept"), "application/octet-stream");
    }
}

// A redirect to an absolute address of the very same origin keeps the token.
TEST_F(HttpClientTest, RedirectToTheSameOriginSpelledOutKeepsAuthorization) {
    LocalServer srv;
    int port = 0;
    srv.http().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
        // The upper-case scheme is deliberate: schemes compare without regard to case, so a plain
        // text comparison with the first address would wrongly drop the token.
        res.set_redirect("HTTP://127.0.0.1:" + std::to_string(port) + "/final", 302);
    });
    srv.http().Get("/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("final", "text/plain");
    });
    srv.start();
    port = srv.port();
    ASSERT_TRUE(getText(srv.base() + "/start", githubHeaders("tok", false)));
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].get("Authorization"), "Bearer tok");
}

TEST_F(HttpClientTest, NoTokenNoAuthorization) {
    LocalServer srv;
    srv.http().Get("/x", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    srv.start();
    ASSERT_TRUE(getText(srv.base() + "/x", githubHeaders("", false)));
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has("Authorization"));
    EXPECT_EQ(seen[0].get("User-Agent"), "orrin-vale-launcher");
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndNotEleven) {
    LocalServer srv;
    // The number in the path is the count of redirects still to come: /r/2 leads to /r/1, then
    // /r/0, which answers. /r/10 thus takes ten redirects and eleven requests, and /r/11 is the
    // shortest chain over the cap.
    srv.http().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0)
            res.set_content("done", "text/plain");
        else
            res.set_redirect("/r/" + std::to_string(n - 1), 302);
    });
    srv.start();
    Result<std::string> ten = getText(srv.base() + "/r/10");
    ASSERT_TRUE(ten) << ten.error().message();
    EXPECT_EQ(*ten, "done");
    Result<std::string> eleven = getText(srv.base() + "/r/11");
    ASSERT_FALSE(eleven);
    EXPECT_NE(eleven.error().message().find("stopped after 10 redirects"), std::string::npos)
        << eleven.error().message();
}

// The server's own phrase wins, even an unusual one as with 418. Without a phrase the standard one
// for the code is filled in, and a code with no standard phrase is left as the bare number, with
// no trailing space.
TEST_F(HttpClientTest, StatusTextFromTheReasonPhraseOrTheStandardOne) {
    struct Case {
        std::string statusLine;
        std::string want;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", "404 Not Found"},
        {"HTTP/1.1 404 ", "404 Not Found"},  // no reason phrase, as HTTP/2 answers
        {"HTTP/1.1 503", "503 Service Unavailable"},
        {"HTTP/1.1 418 Brewing Tea", "418 Brewing Tea"},
        {"HTTP/1.1 299 ", "299"},  // unknown code, no phrase
    };
    for (const Case& c : cases) {
        // The status line goes out as raw bytes, so that a missing phrase, or even a missing space
        // after the code, really reaches the client.
        RawServer srv([&](int fd, const std::string&) {
            RawServer::sendAll(
                fd, c.statusLine + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
        });
        std::string status;
        Result<std::string> body = getText(srv.base() + "/", {}, 10s, &status);
        ASSERT_TRUE(body) << c.statusLine << ": " << body.error().message();
        EXPECT_EQ(status, c.want) << c.statusLine;
    }
}

TEST_F(HttpClientTest, OneDeadlineCoversTheBody) {
    // The server keeps the body unfinished and the connection open until the test lets it go,
    // which it does only once the client has returned: the client must give up by itself.
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    std::promise<bool> heldUntilLetGo;
    // Only 10 of the 100 announced bytes are sent. The header is complete at once, so the client
    // gets past httpSend and the time limit has to strike while it waits for the body.
    RawServer srv([&](int fd, const std::string&) {
        RawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        // The bound only keeps a client that never gives up from hanging the test.
        heldUntilLetGo.set_value(released.wait_for(60s) == std::future_status::ready);
    });
    Result<std::string> body = getText(srv.base() + "/", {}, 300ms);
    // Comes before the first ASSERT, which leaves the test on failure: the handler must not be
    // left waiting out its 60 seconds.
    letGo.set_value();
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message().find("time limit of 300ms exceeded"), std::string::npos)
        << body.error().message();
    // The value is true when letGo ended the handler's wait and false when the 60 seconds ran out.
    // The bounded wait below covers a handler that never ran, in which case the value would never
    // be set.
    std::future<bool> held = heldUntilLetGo.get_future();
    ASSERT_EQ(held.wait_for(60s), std::future_status::ready) << "the server saw no request";
    EXPECT_TRUE(held.get()) << "the server closed the connection before the client gave up";
}

TEST_F(HttpClientTest, OneDeadlineCoversEveryHop) {
    // Each hop answers within the limit, the chain as a whole does not.
    LocalServer srv;
    srv.http().Get(R"(/slow/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(150ms);
        int n = std::stoi(req.matches[1]);
        if (n == 0)
            res.set_content("done", "text/plain");
        else
            res.set_redirect("/slow/" + std::to_string(n - 1), 302);
    });
    srv.start();
    // /slow/5 takes six requests of at least 150 ms each, about 900 ms in all, against a limit of
    // 400 ms. A limit restarted at each hop would let the chain finish with "done".
    Result<std::string> body = getText(srv.base() + "/slow/5", {}, 400ms);
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message().find("time limit"), std::string::npos)
        << body.error().message();
}

// The handler returns after 10 of the 1000 announced bytes. What did arrive must not pass for a
// whole body, and the error has to name the request it belongs to.
TEST_F(HttpClientTest, BodyCutShortFails) {
    RawServer srv([](int fd, const std::string&) {
        RawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
    });
    Result<std::string> body = getText(srv.base() + "/");
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message().find("GET " + srv.base() + "/"), std::string::npos)
        << body.error().message();
}

TEST_F(HttpClientTest, BodyArrivesInPiecesOfAtMost32KiB) {
    const std::string big(1 << 20, 'x');
    LocalServer srv;
    srv.http().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    srv.start();
    Result<HttpRequest> req = newGetRequest(srv.base() + "/big");
    ASSERT_TRUE(req);
    auto resp = httpSend(*req, 10s);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ((*resp)->statusCode(), 200);
    EXPECT_EQ((*resp)->contentLength(), 1 << 20);
    size_t total = 0, largest = 0;
    // The sink may be called many times for one body, so it adds up the sizes and keeps the
    // largest. With pieces of at most 32 KiB, the 1 MiB body needs 32 calls or more.
    Error e = (*resp)->read([&](const char*, size_t n) {
        total += n;
        largest = std::max(largest, n);
        return Error();
    });
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(total, big.size());
    EXPECT_LE(largest, kHttpChunkBytes);
    // Keeps the upper bound above from passing merely because the sink never saw a byte.
    EXPECT_GT(largest, 0u);
}

TEST_F(HttpClientTest, ASinkErrorStopsTheTransferAndComesBack) {
    LocalServer srv;
    srv.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1 << 20, 'y'), "application/octet-stream");
    });
    srv.start();
    Result<HttpRequest> req = newGetRequest(srv.base() + "/big");
    ASSERT_TRUE(req);
    auto resp = httpSend(*req, 10s);
    ASSERT_TRUE(resp);
    // The sink refuses the very first piece. Its own error must come back unchanged, with no "GET
    // ..." put in front, so a caller can tell a local failure from one of the transfer.
    Error e = (*resp)->read([](const char*, size_t) { return Error("disk full"); });
    EXPECT_EQ(e.message(), "disk full");
}

TEST_F(HttpClientTest, ReadUpToStopsAtTheLimit) {
    LocalServer srv;
    srv.http().Get("/x", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100000, 'z'), "text/plain");
    });
    srv.start();
    Result<HttpRequest> req = newGetRequest(srv.base() + "/x");
    ASSERT_TRUE(req);
    auto resp = httpSend(*req, 10s);
    ASSERT_TRUE(resp);
    std::string body;
    bool more = false;
    // Reaching the limit is not an error: the caller gets exactly 10 of the 100000 bytes, and
    // "more" tells it that the body went on.
    EXPECT_FALSE((*resp)->readUpTo(10, &body, &more));
    EXPECT_EQ(body, std::string(10, 'z'));
    EXPECT_TRUE(more);
}

// Addresses are refused while the request is being built, before anything is sent. An empty one, a
// bare path and a host without a scheme fail with the same message as a scheme the client does not
// speak.
TEST_F(HttpClientTest, UnusableAddresses) {
    for (const std::string url :
         {"/repos/o/r/releases/latest", "ftp://example.invalid/x", "", "api.github.com/repos"}) {
        Result<HttpRequest> req = newGetRequest(url);
        ASSERT_FALSE(req) << url;
        EXPECT_NE(req.error().message().find("unsupported protocol scheme"), std::string::npos)
            << req.error().message();
    }
}

TEST_F(HttpClientTest, ConnectionRefusedIsTheClientsError) {
    // The port is taken from a server that is gone once the inner block ends, so that nothing
    // listens there when the client connects.
    int port;
    {
        LocalServer srv;
        srv.start();
        port = srv.port();
    }
    Result<std::string> body = getText("http://127.0.0.1:" + std::to_string(port) + "/x");
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message().find("GET http://127.0.0.1:"), std::string::npos)
        << body.error().message();
}

// A line break inside a value would end that header and start another of the value's choosing. The
// request must fail before it reaches the server, and the message may name the header but not its
// value, which can hold a token.
TEST_F(HttpClientTest, HeaderValuesWithLineBreaksAreRefused) {
    LocalServer srv;
    srv.start();
    HttpHeaders h;
    h.set("Authorization", "Bearer a\r\nX-Evil: 1");
    Result<std::string> body = getText(srv.base() + "/x", h);
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message().find("invalid value for header \"Authorization\""),
              std::string::npos);
    EXPECT_EQ(body.error().message().find("X-Evil"),
              std::string::npos);  // the value is never echoed
    EXPECT_TRUE(srv.seen().empty());
}

TEST_F(HttpClientTest, ProxyFromTheEnvironment) {
    // Written by the proxy's handler before it answers, and read by the test only after the answer
    // has come back.
    std::string head;
    RawServer proxy([&](int fd, const std::string& h) {
        head = h;
        RawServer::sendAll(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
    });
    // Set after the fixture has cleared the proxy variables, so this proxy is the only one the
    // client can find.
    ScopedEnv env("http_proxy", proxy.base());
    // ".invalid" never resolves: the answer can only have come through the proxy.
    Result<std::string> body = getText("http://orrin-vale.invalid/asset", githubHeaders("", false));
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "proxied");
    // Searching backwards from position 0 makes this a test of the beginning of the text. A
    // request line holding the full address, not just the path, is the form a client uses towards
    // a proxy.
    EXPECT_EQ(head.rfind("GET http://orrin-vale.invalid/asset HTTP/1.1\r\n", 0), 0u) << head;
}

TEST(HttpSameOrigin, SchemeHostAndPortWithDefaultPortsWrittenOut) {
    struct Case {
        const char* a;
        const char* b;
        bool want;
    };
    const Case cases[] = {
        {"https://api.github.com/repos/x", "https://api.github.com/other?q=1", true},
        {"https://API.GitHub.com/a", "https://api.github.com:443/b", true},
        {"http://h.example/a", "http://h.example:80/b", true},
        {"http://[::1]:5/a", "http://[::1]:5/b", true},
        {"https://h.example/a", "http://h.example/a", false},  // scheme
        {"https://h.example:443/", "http://h.example:443/", false},
        {"https://h.example/a", "https://h.example:8443/a", false},  // port
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
        {"https://api.github.com/", "https://uploads.api.github.com/", false},  // a subdomain
        {"https://api.github.com/", "https://github.com/", false},
        {"http://127.0.0.1:1/", "http://localhost:1/", false},
        {"not an address", "not an address", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpSameOrigin(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // The same pair the other way round: the answer must not depend on which address is given
        // first.
        EXPECT_EQ(httpSameOrigin(c.b, c.a), c.want) << c.b << " vs " << c.a;
    }
}

TEST(HttpStatusPhrase, Standard) {
    EXPECT_EQ(httpStatusPhrase(200), "OK");
    EXPECT_EQ(httpStatusPhrase(404), "Not Found");
    EXPECT_EQ(httpStatusPhrase(429), "Too Many Requests");
    // An unknown code gives an empty text, not a made-up phrase; that is what leaves "299"
    // standing alone in the status test.
    EXPECT_EQ(httpStatusPhrase(599), "");
}

// ---- TLS ----

class TlsTest : public HttpClientTest {
  protected:
    void SetUp() override {
        HttpClientTest::SetUp();
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that was never created.
        ASSERT_TRUE(testing::makeSelfSignedCert(dir_.path(), &cert_, &key_))
            << "openssl could not make a certificate";
        // Held by pointer because the server needs the certificate paths, which exist only from
        // here on.
        srv_ = std::make_unique<LocalServer>(cert_, key_);
        srv_->http().Get("/x", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secret", "text/plain");
        });
        srv_->start();
    }
    // Declared before srv_, so it is destroyed after it: the folder with the certificate and key
    // outlives the server that was given them.
    TempDir dir_;
    std::string cert_, key_;
    std::unique_ptr<LocalServer> srv_;
};

TEST_F(TlsTest, TrustedThroughSSLCertFile) {
    ScopedTrust trust({.certFile = cert_});
    Result<std::string> body = getText(srv_->base() + "/x");
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, "secret");
    // Also under the other name the certificate holds.
    Result<std::string> viaName = getText(srv_->base("localhost") + "/x");
    ASSERT_TRUE(viaName) << viaName.error().message();
}

TEST_F(TlsTest, TrustedThroughSSLCertDir) {
    std::string certs = dir_.path() + "/certs";
    // A certificate folder is searched by file names made from a hash of the subject. "openssl
    // rehash" creates those links; local.pem on its own would not be found. The exit status check
    // catches a failed step, as the output is thrown away.
    ASSERT_EQ(std::system(("mkdir -p '" + certs + "' && cp '" + cert_ + "' '" + certs +
                           "/local.pem' && openssl rehash '" + certs + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    ScopedTrust trust({.certDir = certs});
    Result<std::string> body = getText(srv_->base() + "/x");
    ASSERT_TRUE(body) << body.error().message();
}

TEST_F(TlsTest, RefusedWithoutIt) {
    // Names neither a file nor a folder, so nothing vouches for the self-signed certificate and
    // the handshake has to fail.
    ScopedTrust trust({});
    Result<std::string> body = getText(srv_->base() + "/x");
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message().find("GET https://127.0.0.1:"), std::string::npos)
        << body.error().message();
    EXPECT_NE(body.error().message().find("certificate"), std::string::npos)
        << body.error().message();
}

// ---- HTTP/2 over TLS, as the real service answers ----

extern "C" char** environ;

// nghttpd (Debian's nghttp2-server) serving a folder over HTTP/2 with TLS on 127.0.0.1.
class Http2Test : public TlsTest {
  protected:
    void SetUp() override {
        TlsTest::SetUp();
        // A skip here also skips the test body, but TearDown still runs and finds pid_ at -1, so
        // it leaves processes alone.
        if (!pathExists("/usr/sbin/nghttpd"))
            GTEST_SKIP() << "nghttpd not installed (scripts/setup.sh installs it)";
        docs_ = dir_.path() + "/docs";
        ASSERT_FALSE(mkdirAll(docs_, 0755));
        ASSERT_FALSE(writeFile(docs_ + "/big.bin", std::string(1 << 20, 'h'), 0644));
        // A free port: bind to 0, read it, let it go.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // getsockname writes the port the kernel picked back into addr. The same addr then serves
        // the connection attempts below.
        socklen_t len = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::close(s);
        std::string portText = std::to_string(port_);
        // These strings own the text that argv only points to, so they must stay unchanged until
        // posix_spawn has returned. The order of the last three is fixed by nghttpd: port, private
        // key, certificate.
        std::vector<std::string> args = {"nghttpd", "-a",     "127.0.0.1", "-d",
                                         docs_,     portText, key_,        cert_};
        std::vector<char*> argv;
        // By reference: with a copy, data() would point into a string that dies at the end of each
        // round.
        for (auto& a : args) argv.push_back(a.data());
        // The argument list is ended by a null pointer, not by a count.
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself, with 0 for success. pid_ is set from here
        // on, so TearDown stops the server even when a later assertion in SetUp fails.
        ASSERT_EQ(::posix_spawn(&pid_, "/usr/sbin/nghttpd", nullptr, nullptr, argv.data(), environ),
                  0);
        bool up = false;
        // Up to 500 tries with 20 ms between them, so about 10 seconds before giving up. Each try
        // takes a fresh socket, as one whose connect failed cannot be relied on for another.
        for (int i = 0; i < 500 && !up; ++i) {  // until it accepts connections
            int c = ::socket(AF_INET, SOCK_STREAM, 0);
            up = ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(c);
            if (!up) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(up) << "nghttpd does not take connections on port " << port_;
    }
    void TearDown() override {
        // The check matters beyond tidiness: kill with -1 would signal every process the user may
        // signal. The waitpid after it reaps the server, so no zombie stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string docs_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// HTTP/2 carries only the numeric code, so the phrase has to come from the client's own table. The
// served folder holds no file named "missing", which is what brings the 404.
TEST_F(Http2Test, StatusWithoutAReasonPhraseGetsTheStandardOne) {
    ScopedTrust trust({.certFile = cert_});
    std::string status;
    Result<std::string> body = getText(base() + "/missing", {}, 10s, &status);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(status, "404 Not Found");
}

TEST_F(Http2Test, ABodyReadAfterTheHeaderArrivesWhole) {
    ScopedTrust trust({.certFile = cert_});
    std::vector<std::pair<int64_t, int64_t>> calls;
    // Counts the bytes seen since the last reset, so an attempt started over does not add to the
    // count of the one before.
    struct Sink : ByteObserver {
        size_t n = 0;
        Error observe(const char*, size_t k) override {
            n += k;
            return {};
        }
        void reset() override { n = 0; }
    } sink;
    FetchJob job;
    job.request = githubRequest(base() + "/big.bin", "tok", true).value();
    job.name = "big.bin";
    // The job holds only a pointer, so the sink has to outlive the fetch.
    job.observers = {&sink};
    job.progress = [&](int64_t d, int64_t t) { calls.emplace_back(d, t); };
    FetchState st;
    Error e = fetchResumable(job, st);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(sink.n, 1u << 20);
    ASSERT_FALSE(calls.empty());
    // Progress opens with 0 of 1048576, before any byte is counted but with the total already
    // known from the header, and closes with 1048576 of 1048576.
    EXPECT_EQ(calls.front(), std::make_pair(int64_t{0}, int64_t{1} << 20));
    EXPECT_EQ(calls.back(), std::make_pair(int64_t{1} << 20, int64_t{1} << 20));
}

}  // namespace
}  // namespace ov
