// The latest-release query, its headers, its errors, the API root, and decoding of
// real recorded release answers.
#include "release/github.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/fsutil.h"
#include "core/strings.h"
#include "core/unique_fd.h"
#include "release/github_hint.h"
#include "release/release_test_support.h"

namespace ov {
namespace {

using testing::LocalServer;
using testing::ScopedEnv;

std::string testdata(const std::string& name) {
    Result<std::string> text = readFile(std::string(OV_RELEASE_TESTDATA) + "/" + name);
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : "";
}

class GithubTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        srv_.http().Get("/repos/owner/game/releases/latest",
                        [this](const httplib::Request&, httplib::Response& res) {
                            res.status = status_;
                            res.set_content(body_, "application/json");
                        });
        srv_.start();
    }
    LocalServer srv_;
    int status_ = 200;
    std::string body_ = R"({"tag_name":"1.0.62","name":"Spring","body":"Notes","assets":[]})";
};

TEST_F(GithubTest, QueryCarriesTheHeadersWithAToken) {
    Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/game", "tok123");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->TagName, "1.0.62");
    auto seen = srv_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/repos/owner/game/releases/latest");
    EXPECT_EQ(seen[0].get("User-Agent"), "orrin-vale-launcher");
    EXPECT_EQ(seen[0].get("Accept"), "application/vnd.github+json");
    EXPECT_EQ(seen[0].get("Authorization"), "Bearer tok123");
}

TEST_F(GithubTest, QueryWithoutATokenHasNoAuthorization) {
    ASSERT_TRUE(fetchLatestRelease(srv_.base(), "owner/game", ""));
    auto seen = srv_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has("Authorization"));
    EXPECT_EQ(seen[0].get("User-Agent"), "orrin-vale-launcher");
    EXPECT_EQ(seen[0].get("Accept"), "application/vnd.github+json");
}

TEST_F(GithubTest, NotFoundQuotesTheTrimmedBody) {
    status_ = 404;
    body_ =
        "  {\"message\":\"Not Found\",\"documentation_url\":\"https://docs.github.com/rest\"}\n\n";
    Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/game", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().httpStatus(), 404);
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(r.error().message(),
              "github 404 Not Found: {\"message\":\"Not "
              "Found\",\"documentation_url\":\"https://docs.github.com/rest\"}");
}

TEST_F(GithubTest, ErrorBodyIsCapped) {
    status_ = 500;
    body_ = std::string(200 * 1024, 'e');
    Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/game", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().httpStatus(), 500);
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_EQ(r.error().message(),
              "github 500 Internal Server Error: " + std::string(kMaxErrorBodyBytes, 'e'));
}

TEST(RateLimit, AnExhaustedAllowanceIsSaidInWords) {
    ScopedEnv tz("TZ", "UTC");
    ::tzset();
    struct Case {
        int status;
        const char* remaining;
        const char* reset;
        std::string want;  // "" for no error
    };
    const std::string prefix = "GitHub's hourly request limit for this network is used up";
    const Case cases[] = {
        {403, "0", "1700000700", prefix + " (resets at 22:25); a token raises it"},
        {429, " 0 ", "1700000700", prefix + " (resets at 22:25); a token raises it"},
        {403, "0", "soon", prefix + "; a token raises it"},
        {403, "0", nullptr, prefix + "; a token raises it"},
        {403, "5", "1700000700", ""},  // a refusal for another reason
        {403, nullptr, nullptr, ""},
        {404, "0", "1700000700", ""},
    };
    for (const Case& c : cases) {
        HttpHeaders h;
        if (c.remaining) h.set("X-RateLimit-Remaining", c.remaining);
        if (c.reset) h.set("X-RateLimit-Reset", c.reset);
        EXPECT_EQ(rateLimitError(c.status, h).message(), c.want) << c.status << " " << c.reset;
    }
}

TEST_F(GithubTest, ARateLimitedQueryFailsWithThePlainMessage) {
    srv_.http().Get("/repos/owner/limited/releases/latest", [](const httplib::Request&,
                                                               httplib::Response& res) {
        res.status = 403;
        res.set_header("X-RateLimit-Remaining", "0");
        res.set_header("X-RateLimit-Reset", "1700000700");
        res.set_content(R"({"message":"API rate limit exceeded"})", "application/json");
    });
    Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/limited", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("GitHub's hourly request limit", 0), 0u)
        << r.error().message();
}

const std::string kPrivateHint =
    "GitHub returned 404 — this repo is private, so the launcher cannot see releases without a "
    "token.\n\n1. GitHub → Settings → Developer settings → Personal access tokens\n2. Create a "
    "token with repo (Contents: Read) scope\n3. Save it as github_token.txt next to "
    "orrin-vale-launcher\n4. Run the launcher again.\n\n";

// The private-repository hint follows the answer's status, never digits in the text.
TEST_F(GithubTest, HintForAPrivateRepositoryOnlyOnAnswer404WithoutToken) {
    struct Case {
        int status;
        std::string body, token;
        bool hint;
    } cases[] = {
        {404, R"({"message":"Not Found"})", "", true},
        {404, R"({"message":"Not Found"})", "secret", false},
        {500, "404 pages served: 404", "", false},
        {403, "rate limit 4040", "", false},
    };
    for (const auto& c : cases) {
        status_ = c.status;
        body_ = c.body;
        Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/game", c.token);
        ASSERT_FALSE(r) << c.status;
        const std::string& text = r.error().message();
        EXPECT_EQ(githubHint(r.error(), c.token),
                  (c.hint ? kPrivateHint : "Could not reach GitHub: ") + text)
            << c.status << " " << c.body;
    }
}

// A refused connection names the address, and a port such as 4040 puts "404" in that text.
TEST(GithubHint, RefusedConnectionToAPortWith404InItIsNoPrivateRepository) {
    // Bound but not listening: connections to it are refused at once.
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(sock);
    int port = 0;
    for (int p : {4040, 14040, 24040, 34040, 40400, 40401, 40402, 40403, 40404, 40405}) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(p));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            port = p;
            break;
        }
    }
    ASSERT_NE(port, 0) << "no free port with 404 in it";
    testing::clearProxyEnv();
    Result<ghRelease> r =
        fetchLatestRelease("http://127.0.0.1:" + std::to_string(port), "owner/game", "");
    ASSERT_FALSE(r);
    const std::string& text = r.error().message();
    ASSERT_NE(text.find("404"), std::string::npos) << text;
    EXPECT_EQ(r.error().httpStatus(), 0);
    EXPECT_EQ(githubHint(r.error(), ""), "Could not reach GitHub: " + text);
}

TEST_F(GithubTest, ExtraKeysAndNoAssets) {
    body_ = R"({"tag_name":"v2","name":"N","body":"B","draft":false,"reactions":{"+1":3}})";
    Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/game", "");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->TagName, "v2");
    EXPECT_EQ(r->Name, "N");
    EXPECT_EQ(r->Body, "B");
    EXPECT_TRUE(r->Assets.empty());
}

TEST_F(GithubTest, AFieldOfTheWrongTypeFails) {
    for (const char* body :
         {R"({"tag_name":5})", R"({"assets":{}})", R"({"assets":[{"name":true}]})",
          R"({"assets":[{"digest":7}]})", R"([1,2])", "not json", ""}) {
        body_ = body;
        Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/game", "");
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().message().rfind("json: ", 0), 0u) << r.error().message();
    }
}

// The parser's error quotes where it stopped; an answer with a huge token must still give a
// short, whole-character message.
TEST(DecodeRelease, ErrorsStayShortWhateverTheAnswer) {
    const std::string cases[] = {
        R"({"tag_name":")" + std::string(1 << 20, 'a'),
        R"({"tag_name":")" +
            [] {
                std::string s;
                for (int i = 0; i < 100000; ++i) s += "\u00e9";
                return s;
            }() +
            "\x01",
        R"({"tag_name":)" + std::string(1 << 20, '9') + "x",
    };
    for (const std::string& body : cases) {
        Result<ghRelease> r = decodeRelease(body);
        ASSERT_FALSE(r);
        const std::string& msg = r.error().message();
        EXPECT_LE(msg.size(), 300u);
        EXPECT_EQ(msg.rfind("json: [json.exception.", 0), 0u) << msg;
        for (size_t i = 0; i < msg.size();) {
            char32_t c;
            i += decodeUTF8(msg, i, &c);
            ASSERT_NE(c, 0xFFFDu) << "split character in " << msg;
        }
    }
}

// A user name and password written into the service address never reach an error text.
TEST(ReleaseQueryErrors, AddressesShowNoUserInformation) {
    std::string closed;  // an address where nothing listens any more
    {
        testing::RawServer gone([](int, const std::string&) {});
        closed = gone.base();
    }
    const std::string refused = replaceAll(closed, "http://", "http://user:s3cret@") + "/api";
    const struct {
        std::string root;
        std::string errorStart;
    } cases[] = {
        {"ftp://user:s3cret@127.0.0.1/api",
         "GET ftp://***@127.0.0.1/api/repos/o/r/releases/latest: unsupported protocol scheme"},
        {refused, "GET " + replaceAll(closed, "http://", "http://***@") +
                      "/api/repos/o/r/releases/latest: "},
        {"http://user:s3cret@[::1/api", "parse http://***@[::1/api/repos/o/r/releases/latest: "},
    };
    for (const auto& c : cases) {
        Result<ghRelease> r = fetchLatestRelease(githubAPIRoot(c.root), "o/r", "");
        ASSERT_FALSE(r) << c.root;
        const std::string& msg = r.error().message();
        EXPECT_EQ(msg.rfind(c.errorStart, 0), 0u) << msg;
        EXPECT_EQ(msg.find("s3cret"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("user"), std::string::npos) << msg;
    }
}

TEST_F(GithubTest, NullsLeaveFieldsEmpty) {
    body_ =
        R"({"tag_name":"t","name":null,"body":null,"assets":[{"name":"a","url":null,"digest":null}]})";
    Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/game", "");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Name, "");
    ASSERT_EQ(r->Assets.size(), 1u);
    EXPECT_EQ(r->Assets[0].Name, "a");
    EXPECT_EQ(r->Assets[0].Digest, "");
}

TEST_F(GithubTest, RootWithBlanksAndTrailingSlashes) {
    const std::string root = githubAPIRoot("  " + srv_.base() + "//  ");
    EXPECT_EQ(root, srv_.base());
    Result<ghRelease> r = fetchLatestRelease(root, "owner/game", "");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(srv_.seen().size(), 1u);
    EXPECT_EQ(srv_.seen()[0].path, "/repos/owner/game/releases/latest");
}

TEST_F(GithubTest, RootOfOnlySlashes) {
    EXPECT_EQ(githubAPIRoot("///"), "");
    Result<ghRelease> r = fetchLatestRelease(githubAPIRoot("///"), "owner/game", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "GET /repos/owner/game/releases/latest: unsupported protocol scheme \"\"");
}

TEST_F(GithubTest, RecordedLatestReleaseServedAsIs) {
    body_ = testdata("hub4j-release-7-assets.json");
    Result<ghRelease> r = fetchLatestRelease(srv_.base(), "owner/game", "");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->TagName, "v2.3.0-pre10");
    ASSERT_EQ(r->Assets.size(), 7u);
    EXPECT_EQ(r->Assets[6].Name, "hub-linux-arm64-2.3.0-pre10.tgz");
    EXPECT_NE(r->Body.find("\r\n"), std::string::npos);  // CRLF body kept as sent
}

TEST(GithubRoot, DefaultAndBlank) {
    EXPECT_EQ(githubAPIRoot(""), "https://api.github.com");
    EXPECT_EQ(githubAPIRoot(" \t "), "https://api.github.com");
    EXPECT_EQ(githubAPIRoot("http://h/api/"), "http://h/api");
}

// ---- recorded answers of the real service ----

// Each file decodes as it stands: nulls, absent keys, CRLF text and keys we ignore.
TEST(RecordedJSON, DecodesAsRecorded) {
    struct Case {
        const char* file;
        bool assetEndpoint = false;  // one asset's answer; else a release with its assets
        // The release's own fields (a release file only).
        const char* tag = "";
        const char* name = "";
        const char* bodyStart = "";  // the description begins with this; "" means it is empty
        size_t assetCount = 1;
        size_t at = 0;  // the asset compared in full
        ghAsset asset;
    };
    const Case cases[] = {
        {.file = "pygithub-latest-release.json",
         .tag = "v1.0",
         .name = "Test",
         .bodyStart = "Body",
         .asset = {"fact",
                   "https://api.github.com/repos/rickrickston123/RepoTest/releases/assets/22848494",
                   "https://github.com/rickrickston123/RepoTest/releases/download/v1.0/fact",
                   ""}},  // "digest": null
        {.file = "github3py-latest-release.json",
         .tag = "0.9.3",
         .name = "",       // null
         .bodyStart = "",  // null
         .asset = {"github3.py-0.9.3-py2.py3-none-any.whl",
                   "https://api.github.com/repos/sigmavirus24/github3.py/releases/assets/323622",
                   "https://github.com/sigmavirus24/github3.py/releases/download/0.9.3/"
                   "github3.py-0.9.3-py2.py3-none-any.whl",
                   ""}},
        {.file = "github3py-release-author-null.json",
         .tag = "v0.0.0-alpha",
         .name = "qiskit-qec-version",
         .bodyStart = "Releasing v0.0.0-alpha",
         .assetCount = 0},
        {.file = "hub4j-release-7-assets.json",
         .tag = "v2.3.0-pre10",
         .name = "hub 2.3.0-pre10",
         .bodyStart = "* Add `hub release --exclude-prereleases`\r\n",  // CRLF kept
         .assetCount = 7,
         .at = 4,
         .asset = {"hub-linux-amd64-2.3.0-pre10.tgz",
                   "https://api.github.com/repos/github/hub/releases/assets/4187899",
                   "https://github.com/github/hub/releases/download/v2.3.0-pre10/"
                   "hub-linux-amd64-2.3.0-pre10.tgz",
                   ""}},
        {.file = "pygithub-get-release-asset-digest.json",
         .assetEndpoint = true,
         .asset =
             {"sink-carbon_v0.3.0.wasm",
              "https://api.github.com/repos/stellarcarbon/sorocarbon/releases/assets/261582854",
              "https://github.com/stellarcarbon/sorocarbon/releases/download/"
              "v0.3.0__src_sink_carbon__sink-carbon_cli22.0.1/sink-carbon_v0.3.0.wasm",
              "sha256:2e4ca075988921c6c8bf01cc9e7bd4530830898f47346f1945cad930b7dfdf4d"}},
        {.file = "octokit-fixtures-get-release-asset.json",  // no "digest" key, odd indentation
         .assetEndpoint = true,
         .asset = {"test-upload.txt",
                   "https://api.github.com/repos/octokit-fixture-org/"
                   "tmp-scenario-release-assets-20220719044014639-1reww/releases/assets/71989167",
                   "https://github.com/octokit-fixture-org/"
                   "tmp-scenario-release-assets-20220719044014639-1reww/releases/download/v1.0.0/"
                   "test-upload.txt",
                   ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<ghAsset> assets;
        if (c.assetEndpoint) {
            Result<ghAsset> a = decodeAsset(testdata(c.file));
            ASSERT_TRUE(a) << a.error().message();
            assets = {*a};
        } else {
            Result<ghRelease> r = decodeRelease(testdata(c.file));
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->TagName, c.tag);
            EXPECT_EQ(r->Name, c.name);
            if (*c.bodyStart == '\0')
                EXPECT_EQ(r->Body, "");
            else
                EXPECT_EQ(r->Body.rfind(c.bodyStart, 0), 0u) << r->Body.substr(0, 80);
            assets = r->Assets;
        }
        ASSERT_EQ(assets.size(), c.assetCount);
        if (c.assetCount == 0) continue;
        const ghAsset& got = assets[c.at];
        EXPECT_EQ(got.Name, c.asset.Name);
        EXPECT_EQ(got.URL, c.asset.URL);
        EXPECT_EQ(got.BrowserDownloadURL, c.asset.BrowserDownloadURL);
        EXPECT_EQ(got.Digest, c.asset.Digest);
    }
}

// ---- findAsset and downloadTarget ----

TEST(FindAsset, FirstExactMatch) {
    ghRelease r;
    r.Assets = {
        {"game.zip", "u1", "b1", ""}, {"game.zip", "u2", "b2", ""}, {"Other.zip", "u3", "b3", ""}};
    const ghAsset* a = findAsset(&r, "game.zip");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->URL, "u1");
    EXPECT_EQ(findAsset(&r, "Game.zip"), nullptr);
    EXPECT_EQ(findAsset(&r, "other.zip"), nullptr);
    EXPECT_EQ(findAsset(nullptr, "game.zip"), nullptr);
}

TEST(DownloadTarget, Table) {
    struct Case {
        std::string url, browser, token;
        std::string wantURL;
        bool wantAsset;
    };
    const Case cases[] = {
        {"api", "pub", "tok", "api", true}, {"", "pub", "tok", "pub", false},
        {"api", "pub", "", "pub", false},   {"", "", "", "", false},
        {"", "", "tok", "", false},
    };
    for (const Case& c : cases) {
        ghAsset a{"n", c.url, c.browser, ""};
        DownloadTarget t = downloadTarget(a, c.token);
        EXPECT_EQ(t.url, c.wantURL) << c.url << "/" << c.browser << "/" << c.token;
        EXPECT_EQ(t.asset, c.wantAsset) << c.url << "/" << c.browser << "/" << c.token;
    }
}

TEST(ApplyGitHubHeaders, ReplacesValues) {
    HttpRequest req;
    req.headers.set("accept", "text/html");
    req.headers.set("user-agent", "curl");
    applyGitHubHeaders(req, "t", true);
    EXPECT_EQ(req.headers.all().size(), 3u);
    EXPECT_EQ(*req.headers.get("Accept"), "application/octet-stream");
    EXPECT_EQ(*req.headers.get("User-Agent"), "orrin-vale-launcher");
    EXPECT_EQ(*req.headers.get("Authorization"), "Bearer t");
    applyGitHubHeaders(req, "", false);
    EXPECT_EQ(*req.headers.get("Accept"), "application/vnd.github+json");
    EXPECT_EQ(*req.headers.get("Authorization"), "Bearer t");  // an empty token sets nothing
}

}  // namespace
}  // namespace ov
