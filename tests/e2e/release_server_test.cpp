// The local release service, as publishers and the other tests rely on it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/fsutil.h"
#include "process_runner.h"
#include "server.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"

namespace ov::testing {
namespace {

using nlohmann::json;

// The digest of the three bytes "abc" as the service writes it, with the algorithm in front. The
// fixture's abc.bin and the a.zip of the program test both hold exactly these bytes.
constexpr const char* kAbcSHA256 =
    "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Gives each test its own folder tree of owner, repository, tag and file. The server isn't started
// by SetUp: a test first writes the "latest" file or replaces an asset and then calls start(), so
// the tree is ready before the first request.
class ReleaseService : public ::testing::Test {
  protected:
    void SetUp() override {
        repo_ = tmp_.path() + "/Maelbrook/orrin-vale";
        ASSERT_FALSE(mkdirAll(repo_ + "/v1.0.1", 0755));
        ASSERT_FALSE(mkdirAll(repo_ + "/v1.0.2", 0755));
        ASSERT_FALSE(writeFile(repo_ + "/v1.0.1/old.zip", "old", 0644));
        ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/abc.bin", "abc", 0644));
        // The blank in the name makes the tests cover percent-encoding. Tests also count on the
        // order of the assets: abc.bin is at index 0 and this file at index 1, so a new asset
        // sorted before them would shift those indexes.
        ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/my game.zip", std::string(70000, 'g'), 0644));
        ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/.hidden", "not an asset", 0644));
        ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/release.json",
                               R"({"name": "Second light", "body": "Line one\r\nLine two"})",
                               0644));
        // Lies in the served root but outside the repository: three steps up from the v1.0.2
        // folder, two from the repository's. The paths in
        // NamesThatLeaveTheReleaseFolderAreNotFound climb by just these amounts.
        ASSERT_FALSE(writeFile(tmp_.path() + "/secret.txt", "outside", 0644));
    }
    // The 0 in the options leaves the choice of port to the system, so tests running side by side
    // don't collide; get() asks the server for the number it was given.
    void start(const std::string& token = "", relserver::DownloadFaults faults = {}) {
        relserver::ServerOptions opts{tmp_.path(), token, 0, false, {}};
        opts.downloadFaults = faults;
        server_ = std::make_unique<relserver::ReleaseServer>(opts);
        ASSERT_FALSE(server_->start());
    }
    httplib::Result get(const std::string& host, const std::string& path,
                        const httplib::Headers& headers = {}) {
        httplib::Client cli(host, server_->port());
        cli.set_connection_timeout(5);
        cli.set_read_timeout(5);
        return cli.Get(path.c_str(), headers);
    }
    // Parses without exceptions: a body that isn't JSON gives a discarded value, so the test fails
    // on its expectations instead of being ended by a throw.
    json latest(const httplib::Headers& headers = {}) {
        auto res = get("127.0.0.1", "/repos/Maelbrook/orrin-vale/releases/latest", headers);
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return res ? json::parse(res->body, nullptr, false) : json();
    }
    static std::string pathOf(const std::string& url) {
        size_t at = url.find('/', url.find("//") + 2);
        return url.substr(at);
    }

    // Declared before server_ and therefore destroyed after it: the server is gone before its
    // folder is removed.
    TempDir tmp_;
    std::string repo_;
    std::unique_ptr<relserver::ReleaseServer> server_;
};

TEST_F(ReleaseService, LatestReleaseDescribesTheNamedTagAndItsAssets) {
    // The line end is deliberate: it must not become part of the tag. Other tests write the file
    // without one, and both forms have to work.
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2\n", 0644));
    start();
    json rel = latest();
    EXPECT_EQ(rel["tag_name"], "v1.0.2");
    EXPECT_EQ(rel["name"], "Second light");
    EXPECT_EQ(rel["body"], "Line one\r\nLine two");
    ASSERT_EQ(rel["assets"].size(), 2u);  // release.json and hidden files are not assets
    const json& abc = rel["assets"][0];
    EXPECT_EQ(abc["name"], "abc.bin");
    EXPECT_EQ(abc["size"], 3);
    EXPECT_EQ(abc["digest"], kAbcSHA256);
    const std::string api = server_->apiRoot();
    EXPECT_EQ(abc["url"], api + "/repos/Maelbrook/orrin-vale/releases/assets/v1.0.2/abc.bin");
    EXPECT_EQ(abc["browser_download_url"],
              api + "/Maelbrook/orrin-vale/releases/download/v1.0.2/abc.bin");
    EXPECT_EQ(rel["assets"][1]["name"], "my game.zip");
    EXPECT_NE(rel["assets"][1]["url"].get<std::string>().find("my%20game.zip"), std::string::npos);
}

TEST_F(ReleaseService, WithoutLatestFileTheNewestTagFolderIsLatest) {
    // Sets the folder's modification time to second 1000 of 1970, so v1.0.1 is the newer folder
    // although its tag is lower. This shows that time decides, not the name. It has to come after
    // SetUp's writes, because creating a file in the folder renews its time.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (repo_ + "/v1.0.2").c_str(), times, 0), 0);
    start();
    EXPECT_EQ(latest()["tag_name"], "v1.0.1");
}

TEST_F(ReleaseService, AssetsComeByRedirectToAnotherHostOrDirectly) {
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2", 0644));
    start();
    json asset = latest()["assets"][1];

    // The Accept header picks the form of the answer at the asset's API address: octet-stream gets
    // the redirect to the file, the JSON type used further down gets the asset's description. The
    // browser address needs no such header and serves the file directly.
    auto redirect =
        get("127.0.0.1", pathOf(asset["url"]), {{"Accept", "application/octet-stream"}});
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    std::string location = redirect->get_header_value("Location");
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(
        location.rfind("http://localhost:" + std::to_string(server_->port()) + "/download/", 0), 0u)
        << location;

    auto file = get("localhost", pathOf(location));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, std::string(70000, 'g'));
    EXPECT_EQ(file->get_header_value("Content-Length"), "70000");
    // Storage hosts refuse a forwarded token.
    auto withAuth = get("localhost", pathOf(location), {{"Authorization", "Bearer x"}});
    ASSERT_TRUE(withAuth);
    EXPECT_EQ(withAuth->status, 400);

    auto described =
        get("127.0.0.1", pathOf(asset["url"]), {{"Accept", "application/vnd.github+json"}});
    ASSERT_TRUE(described);
    EXPECT_EQ(json::parse(described->body)["name"], "my game.zip");

    auto direct = get("127.0.0.1", pathOf(asset["browser_download_url"]));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 200);
    EXPECT_EQ(direct->get_header_value("Content-Length"), "70000");
}

TEST_F(ReleaseService, TokenMakesTheRepositoryLookMissing) {
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2", 0644));
    start("t0ken");
    const std::string latestPath = "/repos/Maelbrook/orrin-vale/releases/latest";
    const std::string browser = "/Maelbrook/orrin-vale/releases/download/v1.0.2/abc.bin";
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // A missing or wrong token is answered 404 and not 401, so that a client can't tell a private
    // repository from one that doesn't exist. Both spellings of the header, "Bearer" and "token",
    // are accepted, and the download by name is guarded like the API.
    const Case cases[] = {
        {latestPath, {}, 404},
        {latestPath, {{"Authorization", "Bearer wrong"}}, 404},
        {latestPath, {{"Authorization", "Bearer t0ken"}}, 200},
        {latestPath, {{"Authorization", "token t0ken"}}, 200},
        {browser, {}, 404},
        {browser, {{"Authorization", "Bearer t0ken"}}, 200},
    };
    for (const Case& c : cases) {
        auto res = get("127.0.0.1", c.path, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.path;
    }
    // The redirect target needs no token.
    auto redirect =
        get("127.0.0.1", "/repos/Maelbrook/orrin-vale/releases/assets/v1.0.2/abc.bin",
            {{"Authorization", "Bearer t0ken"}, {"Accept", "application/octet-stream"}});
    ASSERT_TRUE(redirect);
    auto file = get("localhost", pathOf(redirect->get_header_value("Location")));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "abc");
}

// 70000 bytes whose every position is recognisable, so a wrong offset shows.
std::string numberedBytes() {
    std::string s;
    // Neighbours differ by 7 letters, and each row of 26 starts one letter later: position 0 is
    // 'a', 1 is 'h', and 26 is 'b' (182 + 1 = 183, which leaves 1). The pattern repeats after 26 *
    // 26 = 676 bytes, so only a shift by a multiple of that would go unseen.
    for (int i = 0; i < 70000; ++i) s += char('a' + (i * 7 + i / 26) % 26);
    return s;
}

TEST_F(ReleaseService, DownloadsHonourRangeAndIfRange) {
    const std::string body = numberedBytes();
    ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/my game.zip", body, 0644));
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2", 0644));
    start();
    const std::string path = pathOf(latest()["assets"][1]["browser_download_url"]);
    auto plain = get("127.0.0.1", path);
    ASSERT_TRUE(plain);
    const std::string etag = plain->get_header_value("ETag");
    // 64 hex digits and the two quotes make 66.
    EXPECT_EQ(etag.size(), 66u) << etag;  // a quoted SHA-256
    EXPECT_EQ(plain->get_header_value("Accept-Ranges"), "bytes");

    // An empty ifRange sends no If-Range header. An empty contentRange expects none in the answer,
    // because get_header_value gives an empty string for a header that isn't there.
    struct Case {
        std::string range, ifRange;
        int status;
        std::string contentRange;
        size_t from, to;  // the body is body[from, to)
    };
    // Ranges in the header include their last byte while `to` does not: 10-19 is body[10, 20). An
    // end past the file is cut to 69999, and -22 means the last 22 bytes, from 70000 - 22 = 69978.
    // A range counts only if If-Range names the present ETag; another tag or a date brings the
    // whole file. So does a list of ranges. A start at 70000 is already one past the last byte,
    // hence 416.
    const Case cases[] = {
        {"bytes=1000-", "", 206, "bytes 1000-69999/70000", 1000, 70000},
        {"bytes=10-19", "", 206, "bytes 10-19/70000", 10, 20},
        {"bytes=69990-80000", "", 206, "bytes 69990-69999/70000", 69990, 70000},
        {"bytes=-22", "", 206, "bytes 69978-69999/70000", 69978, 70000},
        {"bytes=5000-", etag, 206, "bytes 5000-69999/70000", 5000, 70000},
        {"bytes=5000-", "\"other\"", 200, "", 0, 70000},
        {"bytes=5000-", "Wed, 21 Oct 2015 07:28:00 GMT", 200, "", 0, 70000},
        {"bytes=0-1,5-6", "", 200, "", 0, 70000},
        {"bytes=70000-", "", 416, "bytes */70000", 0, 0},
    };
    for (const Case& c : cases) {
        httplib::Headers h = {{"Range", c.range}};
        if (!c.ifRange.empty()) h.emplace("If-Range", c.ifRange);
        auto res = get("127.0.0.1", path, h);
        ASSERT_TRUE(res) << c.range;
        EXPECT_EQ(res->status, c.status) << c.range << " / " << c.ifRange;
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << c.range;
        // The body of a 416 is left open: it carries no part of the file.
        if (c.status != 416) {
            EXPECT_EQ(res->body, body.substr(c.from, c.to - c.from)) << c.range;
            EXPECT_EQ(res->get_header_value("ETag"), etag);
        }
    }
}

// The latest release and every file carry an ETag, and a request naming it in If-None-Match is
// answered 304 without a body; a changed release has a new ETag.
TEST_F(ReleaseService, AnswersAreNotModifiedForTheirETag) {
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2", 0644));
    start();
    const std::string latestPath = "/repos/Maelbrook/orrin-vale/releases/latest";
    auto first = get("127.0.0.1", latestPath);
    ASSERT_TRUE(first);
    const std::string releaseTag = first->get_header_value("ETag");
    // The release's ETag is a weak one, marked by W/ in front; a file's is the bare quoted hash.
    // The cases below depend on the difference.
    EXPECT_EQ(releaseTag.rfind("W/\"", 0), 0u) << releaseTag;
    const std::string filePath =
        pathOf(json::parse(first->body)["assets"][0]["browser_download_url"]);
    auto file = get("127.0.0.1", filePath);
    ASSERT_TRUE(file);
    const std::string fileTag = file->get_header_value("ETag");
    ASSERT_FALSE(fileTag.empty());

    struct Case {
        const char* name;
        std::string path, ifNoneMatch;
        int status;
    };
    // If-None-Match compares weakly, so W/ makes no difference on either side: substr(2) takes it
    // off the release's tag and the list case puts it in front of the file's. One match in a list
    // is enough, and * matches whatever is there. The file's tag sent for the release must not
    // match, as it belongs to another address.
    const Case cases[] = {
        {"release, its ETag", latestPath, releaseTag, 304},
        {"release, without W/", latestPath, releaseTag.substr(2), 304},
        {"release, another ETag", latestPath, "W/\"0123\"", 200},
        {"release, the file's ETag", latestPath, fileTag, 200},
        {"file, its ETag", filePath, fileTag, 304},
        {"file, in a list", filePath, "\"a\", W/" + fileTag, 304},
        {"file, any", filePath, "*", 304},
        {"file, another ETag", filePath, "\"a\", \"b\"", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = get("127.0.0.1", c.path, {{"If-None-Match", c.ifNoneMatch}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // The ETag is expected with a 304 as well as with a 200, so a client can keep using the
        // one it has.
        EXPECT_EQ(res->get_header_value("ETag"), c.path == latestPath ? releaseTag : fileTag);
        EXPECT_EQ(res->body.empty(), c.status == 304);
    }

    // The server keeps running while its data changes, so it must notice the new description
    // without a restart; an ETag remembered from the first answer would wrongly give 304 here.
    ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/release.json", R"({"name": "Renamed"})", 0644));
    auto changed = get("127.0.0.1", latestPath, {{"If-None-Match", releaseTag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), releaseTag);
    EXPECT_EQ(json::parse(changed->body)["name"], "Renamed");
}

// An hourly allowance of API requests: each answer says what is left, a 304 costs one too, and
// once the allowance is used up the requests are refused as the real service refuses them, with
// the same reset time throughout the window. The web page of the latest release and the
// downloads by name are no API requests: they still work past the allowance.
TEST_F(ReleaseService, AnAllowanceOfAPIRequestsCountsEveryAnswer) {
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2", 0644));
    // Set up by hand because start() has no parameter for the allowance.
    relserver::ServerOptions opts{tmp_.path(), "", 0, false, {}};
    opts.apiRequestsPerHour = 3;
    server_ = std::make_unique<relserver::ReleaseServer>(opts);
    ASSERT_FALSE(server_->start());
    const std::string path = "/repos/Maelbrook/orrin-vale/releases/latest";
    auto first = get("127.0.0.1", path);
    ASSERT_TRUE(first);
    const std::string etag = first->get_header_value("ETag");
    const std::string reset = first->get_header_value("X-RateLimit-Reset");
    // Taken after the answer arrived, so the upper bound of now + 3600 holds even if the clock
    // moved on to the next second during the request.
    const long long now = static_cast<long long>(std::time(nullptr));
    ASSERT_FALSE(reset.empty());
    EXPECT_GT(std::stoll(reset), now);
    EXPECT_LE(std::stoll(reset), now + 3600);
    EXPECT_EQ(first->get_header_value("X-RateLimit-Remaining"), "2");
    EXPECT_EQ(first->get_header_value("X-RateLimit-Limit"), "3");
    struct Step {
        bool conditional;
        int status;
        const char* remaining;
    };
    // The first request above has used one of three, leaving 2. The 304 brings that to 1 and the
    // 200 to 0. From then on a request with a matching ETag is refused too: the allowance is
    // checked before the ETag, and the count stays at 0 instead of going negative.
    const Step steps[] = {{true, 304, "1"}, {false, 200, "0"}, {true, 403, "0"}, {false, 403, "0"}};
    for (const Step& s : steps) {
        httplib::Headers h;
        if (s.conditional) h.emplace("If-None-Match", etag);
        auto res = get("127.0.0.1", path, h);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, s.status);
        EXPECT_EQ(res->get_header_value("X-RateLimit-Remaining"), s.remaining);
        // The window is fixed by its first request. A reset time that moved with each answer would
        // never let a waiting client through.
        EXPECT_EQ(res->get_header_value("X-RateLimit-Reset"), reset);
        if (s.status == 403) {
            json body = json::parse(res->body, nullptr, false);
            EXPECT_TRUE(
                body.is_object() &&
                body.value("message", "").starts_with("API rate limit exceeded for 127.0.0.1."))
                << res->body;
        }
    }

    // Past the allowance: the latest release's page names the tag, and the files come by name,
    // ranges included.
    auto page = get("127.0.0.1", "/Maelbrook/orrin-vale/releases/latest");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 302);
    EXPECT_EQ(pathOf(page->get_header_value("Location")),
              "/Maelbrook/orrin-vale/releases/tag/v1.0.2");
    auto tagPage = get("127.0.0.1", "/Maelbrook/orrin-vale/releases/tag/v1.0.2");
    ASSERT_TRUE(tagPage);
    EXPECT_EQ(tagPage->status, 200);
    // The redirect is given only for a repository that exists.
    EXPECT_EQ(get("127.0.0.1", "/Maelbrook/nothing/releases/latest")->status, 404);
    auto part = get("127.0.0.1", "/Maelbrook/orrin-vale/releases/download/v1.0.2/abc.bin",
                    {{"Range", "bytes=1-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "bc");
    EXPECT_FALSE(part->has_header("X-RateLimit-Remaining"));
    // These are the last two steps. The requests for the web page also end in /releases/latest,
    // but they were answered 302 and 404 and so don't count here.
    EXPECT_EQ(server_->countRequests("/releases/latest", 403), 2);
}

TEST_F(ReleaseService, DownloadFaultModes) {
    const std::string body = numberedBytes();
    ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/my game.zip", body, 0644));
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2", 0644));

    // What one request in a row of them should get. For a broken connection only the status is
    // looked at; bodyBytes and rangeHonoured are then mere fillers, as they are for a 503.
    struct Answer {
        int status;  // 0: the connection broke
        size_t bodyBytes;
        bool rangeHonoured;
    };
    struct Case {
        const char* name;
        relserver::DownloadFaults faults;
        std::vector<Answer> answers;  // to "Range: bytes=100-", one after another
        int64_t bytesSent;
    };
    // Each variable switches on one fault and leaves the others at their defaults, so a wrong
    // count in a case points to a single mode.
    relserver::DownloadFaults cut, ignore, etag, busy;
    cut.cutAfterBytes = 3000;
    cut.cutRequests = 2;
    ignore.ignoreRange = true;
    etag.changeETag = true;
    busy.unavailableRequests = 1;
    busy.retryAfterSeconds = 7;
    // A range from 100 on has 70000 - 100 = 69900 bytes. The two cut answers add 3000 each to the
    // count before the third goes through. With a changing ETag the second request names a tag
    // that no longer holds, so If-Range makes the server send all 70000. A 503 adds nothing to the
    // bytes sent.
    const Case cases[] = {
        {"cut", cut, {{0, 0, true}, {0, 0, true}, {206, 69900, true}}, 3000 + 3000 + 69900},
        {"ignore range", ignore, {{200, 70000, false}, {200, 70000, false}}, 140000},
        {"change etag", etag, {{206, 69900, true}, {200, 70000, false}}, 69900 + 70000},
        {"unavailable", busy, {{503, 0, false}, {206, 69900, true}}, 69900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("", c.faults);
        const std::string path = pathOf(latest()["assets"][1]["browser_download_url"]);
        // Stays empty until an answer with a body has come: the broken and the 503 answers leave
        // the loop body early. The retry after them therefore carries a plain Range and gets its
        // 206.
        std::string lastETag;
        for (const Answer& want : c.answers) {
            httplib::Headers h = {{"Range", "bytes=100-"}};
            // If-Range with the validator of the answer before, as a resuming client sends it.
            if (!lastETag.empty()) h.emplace("If-Range", lastETag);
            auto res = get("127.0.0.1", path, h);
            if (want.status == 0) {
                // How a cut shows is up to the client library: no result at all or a short body.
                // Only a complete, successful answer would be wrong.
                EXPECT_FALSE(res && res->status >= 200 && res->body.size() == 69900);
                continue;
            }
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, want.status);
            if (want.status == 503) {
                EXPECT_EQ(res->get_header_value("Retry-After"), "7");
                continue;
            }
            EXPECT_EQ(res->body.size(), want.bodyBytes);
            EXPECT_EQ(res->body, want.rangeHonoured ? body.substr(100) : body);
            EXPECT_EQ(res->has_header("Accept-Ranges"), !c.faults.ignoreRange);
            lastETag = res->get_header_value("ETag");
        }
        // Failed attempts count as well: the cut case expects 3, although just one answer arrived
        // whole.
        EXPECT_EQ(server_->contentRequests(), int(c.answers.size()));
        EXPECT_EQ(server_->contentBytesSent(), c.bytesSent);
        // Ends this server before the next case starts its own, whose counters begin at zero.
        server_.reset();
    }
}

TEST_F(ReleaseService, EachConnectionIsShapedOnItsOwn) {
    // Four ranges at once, each of 2 MiB at 8 MiB/s: about a quarter second each whether alone
    // or together; no shaping would take almost none.
    constexpr int64_t kPiece = 2 << 20, kRate = 8 << 20;
    // Exactly four pieces of 2 MiB, so each thread has a piece to itself and the last range ends
    // on the file's last byte.
    const std::string body = std::string(4 * kPiece, 'r');
    ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/my game.zip", body, 0644));
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2", 0644));
    relserver::DownloadFaults faults;
    faults.ratePerConnection = kRate;
    start("", faults);
    const std::string path = pathOf(latest()["assets"][1]["browser_download_url"]);

    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized afterwards. Each thread writes only its own
    // element, so no lock is needed, and the join below makes the values visible here.
    std::vector<size_t> got(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // The end is inclusive, hence the - 1: for i = 1 the range is bytes=2097152-4194303.
            const std::string range =
                "bytes=" + std::to_string(i * kPiece) + "-" + std::to_string((i + 1) * kPiece - 1);
            auto res = get("127.0.0.1", path, {{"Range", range}});
            got[i] = res && res->status == 206 ? res->body.size() : 0;
        });
    }
    for (std::thread& t : threads) t.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (size_t n : got) EXPECT_EQ(n, size_t(kPiece));
    // The first tenth of a second's worth may go at once, the rest is paced.
    const double least = double(kPiece - kRate / 10) / double(kRate);
    // With the numbers above, 2097152 - 838860 = 1258292 bytes at 8388608 a second give 0.15 s.
    // The factor allows 5 % for timer inaccuracy, so about 0.14 s is enough, which an unshaped
    // transfer over the loopback would stay far below.
    EXPECT_GE(took, least * 0.95);
    // All four were under way at once, each paced by its own allowance. How much sooner than a
    // shared allowance they end is a matter of the machine's load, so it is not asserted here.
    EXPECT_EQ(server_->mostContentAtOnce(), 4);
}

// The line's allowance holds across answers: many short ranges, over one kept connection or
// over several at once against the whole line's rate, take at least the time the line needs for
// their bytes. (A fresh allowance for each answer let every short range through unpaced.)
TEST_F(ReleaseService, ShortRangesTakeAtLeastTheLinesTime) {
    constexpr int64_t kRange = 64 << 10, kRate = 4 << 20;
    ASSERT_FALSE(writeFile(repo_ + "/v1.0.2/my game.zip", std::string(kRate, 's'), 0644));
    ASSERT_FALSE(writeFile(repo_ + "/latest", "v1.0.2", 0644));
    struct Case {
        const char* name;
        int64_t perConnection, total;
        int connections, rangesEach;
    };
    // Both cases fetch the same 32 ranges of 64 KiB, 2 MiB in all, once over one connection and
    // once as 4 times 8. A rate of 0 leaves that limit off, so each case tests one kind of shaping
    // alone.
    const Case cases[] = {
        {"one connection, shaped", kRate, 0, 1, 32},
        {"four connections, the line shaped", 0, kRate, 4, 8},
    };
    for (const Case& c : cases) {
        relserver::DownloadFaults faults;
        faults.ratePerConnection = c.perConnection;
        faults.rateTotal = c.total;
        start("", faults);
        const std::string path = pathOf(latest()["assets"][1]["browser_download_url"]);
        std::vector<int64_t> got(size_t(c.connections), 0);
        const auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < c.connections; ++t) {
            threads.emplace_back([&, t] {
                // One client for all of the thread's ranges, kept alive, where get() would connect
                // anew each time. Otherwise the first case would not show that the allowance
                // carries over from one answer to the next on the same connection.
                httplib::Client cli("127.0.0.1", server_->port());
                cli.set_keep_alive(true);
                cli.set_read_timeout(30);
                for (int i = 0; i < c.rangesEach; ++i) {
                    // Gives each thread its own run of ranges: with 8 each, thread 2 takes numbers
                    // 16 to 23, and its i = 3 starts at 19 * 65536 = 1245184.
                    const int64_t first = (t * c.rangesEach + i) * kRange;
                    const std::string range =
                        "bytes=" + std::to_string(first) + "-" + std::to_string(first + kRange - 1);
                    auto res = cli.Get(path.c_str(), {{"Range", range}});
                    if (res && res->status == 206) got[size_t(t)] += int64_t(res->body.size());
                }
            });
        }
        for (std::thread& th : threads) th.join();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // 32 * 65536 = 2097152 bytes in both cases. Less the tenth of a second's worth, 419430, at
        // 4194304 a second, that asks for at least 0.4 s below.
        const int64_t bytes = int64_t(c.connections) * c.rangesEach * kRange;
        for (int64_t n : got) EXPECT_EQ(n, c.rangesEach * kRange) << c.name;
        // An idle line saves up at most a tenth of a second's worth; the rest is paced.
        EXPECT_GE(took, double(bytes - kRate / 10) / double(kRate)) << c.name;
        server_.reset();
    }
}

// Tests ask the server what it answered as soon as their client has the answer. The server
// must have it counted by then: counted only once the answer was out, the last one was now and
// then missing (a server thread that had sent the bytes but not yet recorded them).
TEST_F(ReleaseService, AnAnswerIsCountedBeforeTheClientHasIt) {
    start();
    const std::string path = "/Maelbrook/orrin-vale/releases/download/v1.0.2/abc.bin";
    // Odd rounds fetch the file, even ones an address that doesn't exist, so both kinds of answer
    // are checked. After round 5 there are (5 + 1) / 2 = 3 downloads, 9 bytes and 5 log entries.
    // The many rounds are there because a late count would show only now and then.
    for (int i = 1; i <= 300; ++i) {
        auto res = get("127.0.0.1", i % 2 ? path : "/no/such/address");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, i % 2 ? 200 : 404);
        ASSERT_EQ(server_->countRequests("/abc.bin", 200), (i + 1) / 2) << "answer " << i;
        ASSERT_EQ(server_->requestLog().size(), size_t(i)) << "answer " << i;
        ASSERT_EQ(server_->bytesPerAsset()["abc.bin"], 3 * int64_t((i + 1) / 2)) << "answer " << i;
    }
}

TEST_F(ReleaseService, NamesThatLeaveTheReleaseFolderAreNotFound) {
    start();
    // The climb is tried in the file name, in the tag and as a plain "..", with %2F hiding the
    // slashes from anything that splits the path before decoding it. The %00 would end a C string
    // right after abc.bin and so find a real file. The hidden file and release.json do exist in
    // the folder but are not assets, so they too must look missing.
    for (const char* path : {
             "/Maelbrook/orrin-vale/releases/download/v1.0.2/..%2F..%2F..%2Fsecret.txt",
             "/Maelbrook/orrin-vale/releases/download/..%2F..%2F/secret.txt",
             "/Maelbrook/orrin-vale/releases/download/../secret.txt",
             "/Maelbrook/orrin-vale/releases/download/v1.0.2/.hidden",
             "/Maelbrook/orrin-vale/releases/download/v1.0.2/release.json",
             "/Maelbrook/orrin-vale/releases/download/v1.0.2/abc.bin%00.txt",
             "/repos/Maelbrook/nothing/releases/latest",
             "/repos/Maelbrook/orrin-vale/releases/assets/v1.0.2/..",
         }) {
        auto res = get("127.0.0.1", path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

TEST(ReleaseServerProgram, ServesUntilInterruptedAndNeverPrintsTheToken) {
    TempDir tmp;
    ASSERT_FALSE(mkdirAll(tmp.path() + "/rel/o/r/v1", 0755));
    ASSERT_FALSE(writeFile(tmp.path() + "/rel/o/r/v1/a.zip", "abc", 0644));
    ProcessSpec proc;
    proc.program = OV_RELEASE_SERVER_PATH;
    proc.args = {"--dir", tmp.path() + "/rel", "--port", "0", "--token", "hush-7"};
    proc.stdoutPath = tmp.path() + "/out";
    proc.stderrPath = tmp.path() + "/err";
    // startProcess and not runProcess, because the server runs until it is interrupted and the
    // test has to talk to it in between.
    int pid = startProcess(proc);
    ASSERT_GT(pid, 0);

    std::string banner = waitForFile(proc.stdoutPath);
    size_t at = banner.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << banner;
    int port = std::atoi(banner.c_str() + at + 17);
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(5);
    auto res = cli.Get("/repos/o/r/releases/latest", {{"Authorization", "Bearer hush-7"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body)["assets"][0]["digest"], kAbcSHA256);
    res = cli.Get("/o/r/releases/download/v1/a.zip", {{"Authorization", "Bearer hush-7"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "abc");

    ASSERT_EQ(::kill(pid, SIGINT), 0);
    // An exit code of 0 shows that the program handles SIGINT itself: ended by the signal, it
    // would give -1, and -2 if it didn't stop in time. The output is read only after this wait, so
    // the closing lines are in it.
    EXPECT_EQ(waitProcess(pid, std::chrono::seconds(10)), 0);
    std::string out = readOr(proc.stdoutPath);
    EXPECT_NE(out.find("GET /repos/o/r/releases/latest 200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("release-server: stopped\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("hush-7"), std::string::npos);
    // How many downloads ran at once, for scripts that watch a client's connections.
    std::string err = readOr(proc.stderrPath);
    // Of the two requests only the second is a download; the query for the release must not count
    // here.
    EXPECT_NE(err.find("release-server: downloads at once: 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("release-server: most downloads at once: 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("release-server: body bytes sent of a.zip: 3\n"), std::string::npos) << err;
}

TEST(ReleaseServerProgram, RefusesIncompleteCommandLines) {
    TempDir tmp;
    // Each entry is incomplete or wrong in one respect: an option left out, a folder that doesn't
    // exist, a port above 65535, a negative length, an unknown unit, a rate of zero. All must end
    // with 2, which keeps a usage error apart from the runner's own negative codes.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {},
             {"--dir", tmp.path()},
             {"--port", "0"},
             {"--dir", tmp.path() + "/none", "--port", "0"},
             {"--dir", tmp.path(), "--port", "99999"},
             {"--dir", tmp.path(), "--port", "0", "--cut-after", "-5"},
             {"--dir", tmp.path(), "--port", "0", "--rate-per-connection", "20XB"},
             {"--dir", tmp.path(), "--port", "0", "--rate-per-connection", "0"}}) {
        ProcessSpec proc;
        proc.program = OV_RELEASE_SERVER_PATH;
        proc.args = args;
        proc.stdoutPath = tmp.path() + "/out";
        proc.stderrPath = tmp.path() + "/err";
        // A server that accepted one of these command lines would keep running. The short limit
        // then ends it, and its -2 fails the comparison instead of holding up the test for the
        // default 90 seconds.
        proc.limit = std::chrono::seconds(10);
        EXPECT_EQ(runProcess(proc).exitCode, 2) << ::testing::PrintToString(args);
    }
}

}  // namespace
}  // namespace ov::testing
