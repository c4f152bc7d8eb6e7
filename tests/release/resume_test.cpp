// Downloads over a bad connection, against the local release service's fault modes: retries
// within one call, parts kept across calls, progress that goes on from the resumed count, and
// log lines that say what broke without naming a token or a signed address.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/fsutil.h"
#include "core/log.h"
#include "release/download.h"
#include "release/release_test_support.h"
#include "test_support/file_probe.h"
#include "test_support/release_server.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "transfer/fetch_resumable.h"
#include "transfer/range_request.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using relserver::DownloadFaults;
using Call = std::pair<int64_t, int64_t>;

constexpr const char* kAsset = "orrin-vale-linux.zip";

// Retries without waiting, so the tests run at the speed of loopback.
DownloadPolicy quickPolicy() {
    DownloadPolicy p;
    p.retryDelays = {0ms, 0ms, 0ms};
    p.stallLimit = 10s;  // only the stall test needs a short one
    p.limit = 30s;
    return p;
}

class ResumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        tmpFolder_ = std::make_unique<testing::ScopedTempFolder>(tmp_.path());
        releases_ = tmp_.path() + "/releases";
        root_ = tmp_.path() + "/root";
        ASSERT_FALSE(mkdirAll(root_, 0755));
        zip_ = build(1);
        publish(zip_);
        log_ = std::make_unique<testing::LogCapture>(tmp_.path() + "/log");
    }
    void TearDown() override { log_.reset(); }

    // A game archive's worth of bytes (about 300 KiB); seeds differ.
    static std::string build(int seed) { return testing::noise(300 * 1024, uint32_t(seed)); }
    static std::string digestOf(const std::string& data) {
        return "sha256:" + testing::sha256Of(data);
    }
    void publish(const std::string& bytes) {
        ASSERT_FALSE(mkdirAll(releases_ + "/o/r/v1", 0755));
        ASSERT_FALSE(writeFile(releases_ + "/o/r/v1/" + kAsset, bytes, 0644));
    }
    void serve(DownloadFaults faults = {}, const std::string& token = "") {
        server_.setFolder(releases_);
        server_.serve(faults, token);
    }
    ghAsset asset(const std::string& digest) const {
        const std::string base = server_->apiRoot();
        return ghAsset{kAsset, base + "/repos/o/r/releases/assets/v1/" + kAsset,
                       base + "/o/r/releases/download/v1/" + kAsset, digest};
    }
    Error download(const ghAsset& a, const std::string& token = "") {
        DownloadOptions opts;
        opts.resumeDir = downloads();
        opts.policy = quickPolicy();
        calls_.clear();
        got_.clear();
        return testing::downloadInto(
            a, &got_, token, [this](int64_t d, int64_t t) { calls_.emplace_back(d, t); }, opts);
    }
    std::string downloads() const { return root_ + "/.downloads"; }
    std::string part() const { return downloads() + "/" + kAsset + ".part"; }
    std::vector<std::string> rangesAsked() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requestsSeen()) {
            if (r.path.find("/download/") != std::string::npos) out.push_back(r.range);
        }
        return out;
    }
    void expectDownloaded() {
        EXPECT_EQ(got_, zip_);
        EXPECT_FALSE(pathExists(downloads())) << "the part folder outlived a successful download";
        ASSERT_FALSE(calls_.empty());
        EXPECT_EQ(calls_.back(), Call(int64_t(zip_.size()), int64_t(zip_.size())));
    }

    TempDir tmp_;
    std::unique_ptr<testing::ScopedTempFolder> tmpFolder_;
    std::string releases_, root_, zip_, got_;
    testing::TestReleaseServer server_;
    std::unique_ptr<testing::LogCapture> log_;
    std::vector<Call> calls_;
};

TEST_F(ResumeTest, BrokenTransfersAreRetriedWithinOneCall) {
    const int64_t size = int64_t(zip_.size()), half = size / 2;
    const std::string rest = "bytes=" + std::to_string(half) + "-";
    struct Case {
        const char* name;
        DownloadFaults faults;
        std::vector<std::string> ranges;  // what each download request asked for
        int64_t bytesSent;
        const char* retryLine;  // "" when no retry is logged
    };
    DownloadFaults cut, ignore, etag, busy;
    cut.cutAfterBytes = half;
    cut.cutRequests = 1;
    ignore = etag = cut;
    ignore.ignoreRange = true;
    etag.changeETag = true;
    busy.unavailableRequests = 2;
    busy.retryAfterSeconds = 0;
    const Case cases[] = {
        {"cut half-way", cut, {"", rest}, size, "(attempt 2, from byte "},
        {"range ignored", ignore, {"", rest}, half + size, "(attempt 2, from byte "},
        {"validator changed", etag, {"", rest}, half + size, "(attempt 2, from byte "},
        {"503 twice", busy, {"", "", ""}, size, "(attempt 3, from byte 0): download 503"},
        {"no fault", {}, {""}, size, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.faults);
        ghAsset a = asset("");  // no digest: the temporary file, retries only
        Error e = download(a);
        ASSERT_FALSE(e) << e.message();
        expectDownloaded();
        EXPECT_EQ(rangesAsked(), c.ranges);
        EXPECT_EQ(server_->contentBytesSent(), c.bytesSent);
        EXPECT_EQ(calls_.front(), Call(0, size));
        for (size_t i = 1; i < calls_.size(); ++i) EXPECT_EQ(calls_[i].second, size);
        if (*c.retryLine) {
            EXPECT_NE(log_->text().find(c.retryLine), std::string::npos) << log_->text();
        }
    }
    EXPECT_EQ(testing::listFolder(tmp_.path() + "/root"), std::vector<std::string>{});
}

TEST_F(ResumeTest, RetriesEndOnAnswersThatNoRetryChanges) {
    struct Case {
        const char* name;
        DownloadFaults faults;
        int requests;
        std::string error;
    };
    DownloadFaults cutInOnePlace, longWait;
    cutInOnePlace.cutAtByte = 1000;  // the first answer brings 1000 bytes, the four retries nothing
    longWait.unavailableRequests = 10;
    longWait.retryAfterSeconds = 61;
    const Case cases[] = {
        {"cut in one place every time", cutInOnePlace, 5, "bytes remaining"},
        {"Retry-After beyond a minute", longWait, 1, "download 503 Service Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.faults);
        Error e = download(asset(""));
        ASSERT_TRUE(e);
        EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
        EXPECT_EQ(server_->contentRequests(), c.requests);
        EXPECT_EQ(got_, "");
        EXPECT_TRUE(testing::listFolder(tmp_.path() + "/root").empty());
    }
    // A 404 is no bad connection: one request, no retry.
    serve();
    ghAsset missing = asset("");
    missing.BrowserDownloadURL += "-gone";
    EXPECT_EQ(download(missing).message(), "download 404 Not Found");
    EXPECT_EQ(server_->requestsSeen().size(), 1u);
}

// A line that breaks again and again but brings new bytes every time is never given up on: the
// count of retries starts over with each attempt that got further.
TEST_F(ResumeTest, ALineThatKeepsBreakingButKeepsDeliveringFinishes) {
    const int64_t size = int64_t(zip_.size()), piece = 30000;
    const int64_t requests = (size + piece - 1) / piece;  // 11: far more than the retry count
    DownloadFaults cutOften;
    cutOften.cutAfterBytes = piece;
    cutOften.cutRequests = 100;
    serve(cutOften);
    Error e = download(asset(""));
    ASSERT_FALSE(e) << e.message();
    expectDownloaded();
    EXPECT_EQ(server_->contentRequests(), requests);
    EXPECT_EQ(server_->contentBytesSent(), size);
    const std::string last = "(attempt " + std::to_string(requests) + ", from byte " +
                             std::to_string((requests - 1) * piece) + ")";
    EXPECT_NE(log_->text().find(last), std::string::npos) << log_->text();
}

TEST_F(ResumeTest, APartOutlivesTheCallAndTheNextCallGoesOnFromIt) {
    const int64_t size = int64_t(zip_.size()), cutAt = 100000;
    DownloadFaults cutAlways;
    cutAlways.cutAtByte = cutAt;  // no attempt gets further, so the part holds cutAt bytes
    serve(cutAlways);
    const std::string digest = digestOf(zip_);
    ASSERT_TRUE(download(asset(digest)));
    EXPECT_EQ(testing::fileMode(downloads()), 0700);
    EXPECT_EQ(testing::fileMode(part()), 0600);
    EXPECT_EQ(testing::fileMode(part() + ".json"), 0600);
    EXPECT_EQ(readFile(part()).value(), zip_.substr(0, cutAt));

    serve();  // the connection is good again
    Error e = download(asset(digest));
    ASSERT_FALSE(e) << e.message();
    expectDownloaded();
    EXPECT_EQ(calls_.front(), Call(cutAt, size));
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{"bytes=" + std::to_string(cutAt) + "-"});
    EXPECT_EQ(server_->contentBytesSent(), size - cutAt);
    EXPECT_NE(log_->text().find("Resuming download of orrin-vale-linux.zip from byte 100000"),
              std::string::npos)
        << log_->text();
    EXPECT_EQ(testing::listFolder(root_), std::vector<std::string>{});
}

TEST_F(ResumeTest, APartThatCannotBeTrustedIsReplacedByTheWholeFile) {
    const int64_t size = int64_t(zip_.size()), cutAt = 100000;
    DownloadFaults cutAlways;
    cutAlways.cutAtByte = cutAt;
    const std::string next = build(2);  // the next release, of the same size

    struct Case {
        const char* name;
        std::function<void()> between;  // what happens between the two calls
        std::string secondDigest;
        int64_t bytesSent;  // by the second call
    };
    const Case cases[] = {
        {"the release lists another digest", [&] { publish(next); }, digestOf(next), size},
        // The part's bytes are not the file's (another build on the host when it was fetched):
        // the stitched file fails the digest and the whole file comes once more.
        {"the stitched file does not match",
         [&] { ASSERT_FALSE(writeFile(part(), std::string(size_t(cutAt), 'z'), 0600)); },
         digestOf(zip_), (size - cutAt) + size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(zip_);
        serve(cutAlways);
        ASSERT_TRUE(download(asset(digestOf(zip_))));
        ASSERT_TRUE(pathExists(part()));
        c.between();
        serve();
        Error e = download(asset(c.secondDigest));
        ASSERT_FALSE(e) << e.message();
        EXPECT_FALSE(pathExists(downloads()));
        EXPECT_EQ(server_->contentBytesSent(), c.bytesSent);
    }
}

TEST_F(ResumeTest, TwoMismatchesFailAndLeaveNoPart) {
    serve();
    const std::string wrong = "sha256:" + std::string(64, '0');
    Error e = download(asset(wrong));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("digest mismatch for asset orrin-vale-linux.zip", 0), 0u);
    EXPECT_EQ(server_->contentRequests(), 2);
    EXPECT_EQ(server_->contentBytesSent(), 2 * int64_t(zip_.size()));
    EXPECT_FALSE(pathExists(downloads()));
    EXPECT_EQ(got_, "");
}

// With a token the asset comes through its API address, which redirects to a storage host.
// Every retry starts at the API address again, and the token never reaches the storage host.
TEST_F(ResumeTest, EveryRetryFollowsTheRedirectAfreshWithoutTheToken) {
    DownloadFaults cut;
    cut.cutAfterBytes = 50000;
    cut.cutRequests = 2;
    serve(cut, "s3cret");
    Error e = download(asset(digestOf(zip_)), "s3cret");
    ASSERT_FALSE(e) << e.message();
    int api = 0, storage = 0;
    for (const auto& r : server_->requestsSeen()) {
        if (r.path.find("/releases/assets/") != std::string::npos) {
            ++api;
            EXPECT_TRUE(r.authorization);
        } else if (r.path.find("/download/") != std::string::npos) {
            ++storage;
            EXPECT_FALSE(r.authorization) << r.host;
        }
    }
    EXPECT_EQ(api, 3);
    EXPECT_EQ(storage, 3);
    EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"", "bytes=50000-", "bytes=100000-"}));
    EXPECT_EQ(log_->text().find("s3cret"), std::string::npos);
}

// A storage host that stalls, then answers whole; its address carries a signature.
TEST_F(ResumeTest, AStallIsRetriedAndLogLinesLeaveSignaturesOut) {
    testing::LocalServer host;
    std::mutex mu;
    std::condition_variable cv;
    int blobs = 0;
    host.http().Get("/asset", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/blob?X-Signature=SIGNED", 302);
    });
    host.http().Get("/blob", [&](const httplib::Request&, httplib::Response& res) {
        int n;
        {
            std::lock_guard<std::mutex> lock(mu);
            n = ++blobs;
        }
        cv.notify_all();
        res.set_header("ETag", "\"e1\"");
        const std::string& body = zip_;
        res.set_content_provider(body.size(), "application/zip",
                                 [&, n](size_t off, size_t len, httplib::DataSink& sink) {
                                     if (n == 1 && off >= 1000) {
                                         // Silent until the client has given up on this answer and
                                         // asked again.
                                         std::unique_lock<std::mutex> lock(mu);
                                         cv.wait_for(lock, 10s, [&] { return blobs > 1; });
                                         return false;
                                     }
                                     size_t k =
                                         std::min(len, n == 1 ? 1000 - off : body.size() - off);
                                     return sink.write(body.data() + off, k);
                                 });
    });
    host.start();
    ghAsset a{kAsset, "", host.base() + "/asset", ""};
    DownloadOptions opts;
    opts.policy = quickPolicy();
    opts.policy.stallLimit = 300ms;
    Error e = testing::downloadInto(a, &got_, "", nullptr, opts);
    ASSERT_FALSE(e) << e.message();
    EXPECT_GE(blobs, 2);
    const std::string log = log_->text();
    EXPECT_NE(log.find("Retrying download of orrin-vale-linux.zip"), std::string::npos) << log;
    EXPECT_NE(log.find("nothing received for 0.3 seconds"), std::string::npos) << log;
    EXPECT_EQ(log.find("SIGNED"), std::string::npos) << log;
    host.stop();
}

// Asked for the whole file or its start, a server that ignores ranges answers rightly: the
// bytes asked for are the whole answer's first. Asked for bytes further in, not.
TEST_F(ResumeTest, AHostWithoutRangesServesARequestForTheWholeFile) {
    DownloadFaults ignore;
    ignore.ignoreRange = true;
    serve(ignore);
    const HttpRequest req = newGetRequest(asset("").BrowserDownloadURL).value();
    const std::pair<uint64_t, uint64_t> ranges[] = {
        {0, zip_.size()}, {0, zip_.size() / 2}, {1, zip_.size()}};
    for (const auto& [begin, end] : ranges) {
        std::string got;
        RangeAsk ask{.request = req,
                     .at = int64_t(begin),
                     .end = int64_t(end),
                     .fileSize = int64_t(zip_.size())};
        Error e = fetchByteRange(ask, [&](uint64_t at, const char* data, size_t n) -> Error {
            EXPECT_EQ(at, begin + got.size());
            got.append(data, n);
            return {};
        });
        if (begin == 0) {
            ASSERT_FALSE(e) << e.message();
            EXPECT_EQ(got, zip_.substr(0, end));
        } else {
            EXPECT_NE(e.message().find("the server ignores range requests"), std::string::npos)
                << e.message();
        }
    }
}

TEST(RetryAfter, SecondsOrADate) {
    struct Case {
        const char* value;
        int64_t lo, hi;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {" 42 ", 42, 42},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0, 0},  // in the past: no wait
        {"soon", -1, -1},
        {"-5", -1, -1},
    };
    for (const Case& c : cases) {
        HttpHeaders h;
        h.set("Retry-After", c.value);
        int64_t got = retryAfterSeconds(h);
        EXPECT_GE(got, c.lo) << c.value;
        EXPECT_LE(got, c.hi) << c.value;
    }
    EXPECT_EQ(retryAfterSeconds(HttpHeaders()), -1);
}

TEST(WithoutQueries, KeepsAddressesAndTextButNotQueries) {
    EXPECT_EQ(withoutQueries("GET https://h.example/a/b?sig=1&x=2: transfer closed"),
              "GET https://h.example/a/b: transfer closed");
    EXPECT_EQ(withoutQueries("redirect to \"http://x/y#frag\" failed"),
              "redirect to \"http://x/y\" failed");
    EXPECT_EQ(withoutQueries("plain text? yes"), "plain text? yes");
}

// A large asset from a host that serves ranges comes over several connections into its part.
class ManyConnectionsTest : public ResumeTest {
  protected:
    static constexpr int64_t kSize = kManyConnectionsFrom + 12345;
    void SetUp() override {
        ResumeTest::SetUp();
        zip_ = testing::noise(size_t(kSize), 7);
        publish(zip_);
    }
    ghAsset sized() const {
        ghAsset a = asset(digestOf(zip_));
        a.Size = kSize;
        return a;
    }
    static std::string slice(int64_t first, int64_t last) {
        return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
    }
};

TEST_F(ManyConnectionsTest, FourShapedConnectionsRunAtOnce) {
    DownloadFaults shaped;
    // Each slice takes about a second, so a busy machine still has all four under way at once.
    shaped.ratePerConnection = 4 << 20;
    serve(shaped);
    Error e = download(sized());
    ASSERT_FALSE(e) << e.message();
    expectDownloaded();
    const int64_t q = kSize / 4;
    std::vector<std::string> asked = rangesAsked();
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0], "bytes=0-0");
    std::vector<std::string> want = {slice(0, q - 1), slice(q, 2 * q - 1),
                                     slice(2 * q, kSize * 3 / 4 - 1),
                                     slice(kSize * 3 / 4, kSize - 1)};
    std::sort(asked.begin() + 1, asked.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(std::vector<std::string>(asked.begin() + 1, asked.end()), want);
    // All four under way at once. The probe's answer may still count as under way then: the
    // client takes the size from its headers, and on a loaded machine the server thread sends
    // the one byte after the ranges have started.
    EXPECT_GE(server_->mostContentAtOnce(), 4);
    EXPECT_EQ(server_->contentBytesSent(), kSize + 1);  // and the probe's byte
}

TEST_F(ManyConnectionsTest, HostsWithoutRangesGetOneConnection) {
    DownloadFaults ignore;
    ignore.ignoreRange = true;
    serve(ignore);
    Error e = download(sized());
    ASSERT_FALSE(e) << e.message();
    expectDownloaded();
    EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"bytes=0-0", ""}));
}

// Every case ends with the whole file, proven, with no byte the part held fetched again.
TEST_F(ManyConnectionsTest, ResumesWhatIsOnDisk) {
    const std::string etag = "\"" + testing::sha256Of(zip_) + "\"";
    const int64_t q = kSize / 4;
    auto record = [&](const std::string& ranges) {
        std::string text = "{\"digest\": \"" + digestOf(zip_) +
                           "\", \"size\": " + std::to_string(kSize) +
                           ", \"validator\": " + nlohmann::json(etag).dump() + ranges + "}";
        ASSERT_FALSE(mkdirAll(downloads(), 0700));
        ASSERT_FALSE(writeFile(part() + ".json", text, 0600));
    };
    struct Case {
        const char* name;
        std::function<void()> before;         // leaves a part, or makes the first call leave one
        DownloadFaults faults;                // of the first call; none: only the second call runs
        int64_t secondSends;                  // body bytes the second call fetches
        std::vector<std::string> secondAsks;  // its ranges, sorted; empty: not checked
    };
    DownloadFaults cutOnce;
    cutOnce.cutAfterBytes = 1 << 20;
    cutOnce.cutRequests = 2;  // the probe, and one of the four slices
    DownloadFaults breakInLast;
    breakInLast.cutAtByte = 3 * q + 300000;
    const Case cases[] = {
        {"a cut in one of four connections is retried within the call", [] {}, cutOnce, -1, {}},
        {"a call that broke off leaves slices the next call completes", [] {}, breakInLast, -2, {}},
        {"a record of slices, two of them complete",
         [&] {
             ASSERT_FALSE(mkdirAll(downloads(), 0700));
             std::string bytes = zip_.substr(0, size_t(3 * q));
             std::fill(bytes.begin() + 1000, bytes.begin() + q, 'x');  // not counted as there
             ASSERT_FALSE(writeFile(part(), bytes.substr(0, size_t(2 * q)), 0600));
             // Slice 0 has 1000 bytes, slice 1 is complete, slice 2 and 3 have none.
             record(", \"ranges\": [[0, " + std::to_string(q) + ", 1000], [" + std::to_string(q) +
                    ", " + std::to_string(2 * q) + ", " + std::to_string(q) + "], [" +
                    std::to_string(2 * q) + ", " + std::to_string(3 * q) + ", 0], [" +
                    std::to_string(3 * q) + ", " + std::to_string(kSize) + ", 0]]");
         },
         {},
         kSize - 1000 - q,
         {slice(1000, q - 1), slice(2 * q, 3 * q - 1), slice(3 * q, kSize - 1)}},
        {"a record from a single connection goes on from the part's end",
         [&] {
             ASSERT_FALSE(mkdirAll(downloads(), 0700));
             ASSERT_FALSE(writeFile(part(), zip_.substr(0, 5000000), 0600));
             record("");
         },
         {},
         kSize - 5000000,
         {"bytes=5000000-"}},
        {"slices that do not cover the file empty the part",
         [&] {
             ASSERT_FALSE(mkdirAll(downloads(), 0700));
             ASSERT_FALSE(writeFile(part(), std::string(size_t(q), 'x'), 0600));
             record(", \"ranges\": [[0, " + std::to_string(q) + ", " + std::to_string(q) + "]]");
         },
         {},
         kSize + 1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(removeAll(downloads()));
        c.before();
        int64_t onDisk = 0;
        if (c.secondSends == -1) {
            serve(c.faults);
            Error e = download(sized());
            ASSERT_FALSE(e) << e.message();
            expectDownloaded();
            // The cut slice asked for its rest only.
            EXPECT_EQ(server_->contentBytesSent(), kSize + 1);
            continue;
        }
        if (c.secondSends == -2) {
            DownloadPolicy once = quickPolicy();
            once.retryDelays = {};
            serve(c.faults);
            DownloadOptions opts;
            opts.resumeDir = downloads();
            opts.policy = once;
            ASSERT_TRUE(testing::downloadInto(sized(), &got_, "", {}, opts));
            Result<std::string> text = readFile(part() + ".json");
            ASSERT_TRUE(text);
            nlohmann::json rec = nlohmann::json::parse(*text);
            ASSERT_EQ(rec["ranges"].size(), 4u) << *text;
            EXPECT_EQ(rec["ranges"][3][2], 300000) << *text;
            for (const auto& r : rec["ranges"]) onDisk += r[2].get<int64_t>();
        }
        serve();
        Error e = download(sized());
        ASSERT_FALSE(e) << e.message();
        expectDownloaded();
        EXPECT_EQ(server_->contentBytesSent(),
                  c.secondSends == -2 ? kSize - onDisk : c.secondSends);
        if (!c.secondAsks.empty()) {
            std::vector<std::string> asked = rangesAsked(), want = c.secondAsks;
            std::sort(asked.begin(), asked.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(asked, want);
        }
    }
}

}  // namespace
}  // namespace ov
