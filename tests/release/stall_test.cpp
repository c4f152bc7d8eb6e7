// Downloads end when they stop making progress, not when a clock runs out: a slow answer that
// keeps sending finishes however long it takes, a silent one is cut after the stall limit and
// the rest asked for with Range, and only a stretch without a single new byte as long as the
// policy's limit gives up. The same holds for the byte ranges of a partial update.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "core/fsutil.h"
#include "core/strings.h"
#include "release/download.h"
#include "release/release_test_support.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "transfer/range_request.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A host that serves one file, one connection at a time, and answers a Range ("bytes=a-" or
// "bytes=a-b") with 206. Each answer goes as the turn for its connection says: how many body
// bytes it sends (-1: all it was asked for), in pieces of what size and with what pause between
// them. An answer that stops short goes silent until the client hangs up (at most five seconds,
// then the host closes it).
class FlakyHost {
  public:
    struct Turn {
        int64_t send = -1;
        size_t piece = 16 * 1024;
        milliseconds gap{0};
    };

    FlakyHost(std::string body, std::function<Turn(int n)> turn)
        : body_(std::move(body)),
          turn_(std::move(turn)),
          raw_([this](int fd, const std::string& head) { answer(fd, head); }) {}

    std::string url() const { return raw_.base() + "/orrin-vale-linux.zip"; }
    // The Range header of each request so far ("" when it had none).
    std::vector<std::string> ranges() {
        std::lock_guard<std::mutex> lock(mu_);
        return ranges_;
    }

  private:
    static std::string header(const std::string& head, const std::string& name) {
        for (const std::string& line : splitLines(head)) {
            size_t colon = line.find(':');
            if (colon != std::string::npos && equalFoldASCII(line.substr(0, colon), name))
                return trimSpace(line.substr(colon + 1));
        }
        return "";
    }
    static std::vector<std::string> splitLines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return out;
    }

    void answer(int fd, const std::string& head) {
        const std::string range = header(head, "Range");
        int n;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ranges_.push_back(range);
            n = int(ranges_.size());
        }
        const int64_t size = int64_t(body_.size());
        int64_t first = 0, last = size - 1;
        long long a = 0, b = 0;
        if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &a, &b) == 2) {
            first = a;
            last = b;
        } else if (std::sscanf(range.c_str(), "bytes=%lld-", &a) == 1) {
            first = a;
        }
        std::string reply =
            range.empty() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
        if (!range.empty()) {
            reply += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                     "/" + std::to_string(size) + "\r\n";
        }
        reply += "Content-Length: " + std::to_string(last - first + 1) +
                 "\r\nETag: \"v1\"\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
        testing::RawServer::sendAll(fd, reply);

        const Turn t = turn_(n);
        const int64_t asked = last - first + 1;
        const int64_t send = t.send < 0 ? asked : std::min(t.send, asked);
        for (int64_t off = 0; off < send;) {
            if (off > 0 && t.gap.count() > 0) std::this_thread::sleep_for(t.gap);
            const int64_t k = std::min<int64_t>(int64_t(t.piece), send - off);
            testing::RawServer::sendAll(fd, body_.substr(size_t(first + off), size_t(k)));
            off += k;
        }
        if (send == asked) return;
        // Silent until the client gives up on this answer.
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
    }

    std::string body_;
    std::function<Turn(int)> turn_;
    std::mutex mu_;
    std::vector<std::string> ranges_;
    testing::RawServer raw_;  // last: it stops before what its answers use goes away
};

class StallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        tmpFolder_ = std::make_unique<testing::ScopedTempFolder>(tmp_.path());
        root_ = tmp_.path() + "/root";
        ASSERT_FALSE(mkdirAll(root_, 0755));
        zip_ = testing::noise(300 * 1024, 1);
        log_ = std::make_unique<testing::LogCapture>(tmp_.path() + "/log");
    }
    void TearDown() override { log_.reset(); }

    Error download(FlakyHost& host, const DownloadPolicy& policy, const std::string& digest = "") {
        ghAsset a{"orrin-vale-linux.zip", "", host.url(), digest};
        DownloadOptions opts;
        opts.resumeDir = root_ + "/.downloads";
        opts.policy = policy;
        return testing::downloadInto(a, &got_, "", nullptr, opts);
    }
    static DownloadPolicy policy(milliseconds stall, milliseconds limit, size_t retries) {
        DownloadPolicy p;
        p.stallLimit = stall;
        p.limit = limit;
        p.retryDelays.assign(retries, 0ms);
        return p;
    }
    void expectDownloaded() {
        EXPECT_EQ(got_, zip_);
        EXPECT_EQ(testing::listFolder(root_), std::vector<std::string>{});
        EXPECT_TRUE(testing::listFolder(tmp_.path() + "/tmp").empty());
    }
    std::string digest() const { return "sha256:" + testing::sha256Of(zip_); }

    TempDir tmp_;
    std::unique_ptr<testing::ScopedTempFolder> tmpFolder_;
    std::string root_, zip_, got_;
    std::unique_ptr<testing::LogCapture> log_;
};

// The whole answer takes twice the no-progress limit, but a byte is never long in coming.
TEST_F(StallTest, ATricklingAnswerIsNeverCutByTheClock) {
    FlakyHost host(zip_, [](int) { return FlakyHost::Turn{-1, 16 * 1024, 50ms}; });
    Error e = download(host, policy(400ms, 500ms, 1));
    ASSERT_FALSE(e) << e.message();
    expectDownloaded();
    EXPECT_EQ(host.ranges(), std::vector<std::string>{""});
    EXPECT_EQ(log_->text().find("Retrying"), std::string::npos) << log_->text();
}

TEST_F(StallTest, ASilentAnswerIsCutAndTheRestAskedForWithRange) {
    FlakyHost host(zip_, [](int n) { return FlakyHost::Turn{n == 1 ? 100000 : -1}; });
    Error e = download(host, policy(300ms, 10s, 3));
    ASSERT_FALSE(e) << e.message();
    expectDownloaded();
    EXPECT_EQ(host.ranges(), (std::vector<std::string>{"", "bytes=100000-"}));
    const std::string log = log_->text();
    EXPECT_NE(log.find("Retrying download of orrin-vale-linux.zip in 0s (attempt 2, from byte "
                       "100000): GET " +
                       host.url() + ": nothing received for 0.3 seconds"),
              std::string::npos)
        << log;
}

// Every answer brings 40,000 bytes and then stalls: eight stalls in all, far more than the one
// retry allowed for attempts that bring nothing, and longer together than the no-progress limit.
TEST_F(StallTest, StallsThatEachBringNewBytesNeverUseUpTheRetries) {
    FlakyHost host(zip_, [](int) { return FlakyHost::Turn{40000}; });
    Error e = download(host, policy(200ms, 600ms, 1), digest());
    ASSERT_FALSE(e) << e.message();
    expectDownloaded();
    const size_t answers = (zip_.size() + 39999) / 40000;
    ASSERT_EQ(host.ranges().size(), answers);
    EXPECT_EQ(host.ranges().back(), "bytes=" + std::to_string((answers - 1) * 40000) + "-");
}

// After a first piece nothing more comes: the download keeps asking until the limit has passed
// without a new byte, then gives up and keeps the piece for the next run.
TEST_F(StallTest, NothingNewForTheWholeLimitGivesUp) {
    FlakyHost host(zip_, [](int n) { return FlakyHost::Turn{n == 1 ? 50000 : 0}; });
    Error e = download(host, policy(150ms, 700ms, 100), digest());
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "gave up after 0.7 seconds without progress: GET " + host.url() +
                               ": nothing received for 0.15 seconds");
    const size_t asked = host.ranges().size();
    EXPECT_GE(asked, 3u);
    EXPECT_LT(asked, 100u);  // the limit ended it, not the count of retries
    EXPECT_EQ(testing::fileSize(root_ + "/.downloads/orrin-vale-linux.zip.part"), 50000);
    EXPECT_EQ(got_, "");
}

TEST_F(StallTest, ARangeRequestThatStallsIsAskedAgainForWhatIsMissing) {
    FlakyHost host(zip_, [](int n) { return FlakyHost::Turn{n == 1 ? 1000 : -1}; });
    std::string got;
    uint64_t next = 5000;
    RangeAsk ask{.request = newGetRequest(host.url()).value(),
                 .at = 5000,
                 .end = 90000,
                 .fileSize = int64_t(zip_.size())};
    Error e = fetchByteRange(
        ask,
        [&](uint64_t at, const char* data, size_t n) -> Error {
            EXPECT_EQ(at, next);
            next = at + n;
            got.append(data, n);
            return {};
        },
        policy(300ms, 10s, 3));
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(got, zip_.substr(5000, 85000));
    EXPECT_EQ(host.ranges(), (std::vector<std::string>{"bytes=5000-89999", "bytes=6000-89999"}));
    EXPECT_NE(log_->text().find("nothing received for 0.3 seconds"), std::string::npos)
        << log_->text();
}

}  // namespace
}  // namespace ov
