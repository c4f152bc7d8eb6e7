// The pool of connections and what is built on it: how a file is cut into slices and fetched
// over several connections, how a range of an archive in parts is asked of each part, the one
// byte count, and the one stop flag.
#include "transfer/connection_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "transfer/archive_source.h"
#include "transfer/fetch_resumable.h"
#include "transfer/file_host.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::FileHost;

// Waits (bounded, generously) until ready holds; false when the bound passed first.
bool waitFor(std::mutex& mu, std::condition_variable& cv, const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 20s, ready);
}

TEST(SplitIntoSlices, ConsecutiveNearlyEqualSlicesCoverTheFile) {
    for (int64_t total :
         {int64_t(0), int64_t(1), int64_t(3), int64_t(4), int64_t(10), kManyConnectionsFrom + 3}) {
        SCOPED_TRACE(total);
        const std::vector<RangeProgress> slices = splitIntoSlices(total);
        EXPECT_EQ(int64_t(slices.size()), std::min<int64_t>(total, kMostConnections));
        int64_t at = 0, least = total, most = 0;
        for (const RangeProgress& s : slices) {
            EXPECT_EQ(s.start, at);
            EXPECT_EQ(s.have, 0);
            least = std::min(least, s.end - s.start);
            most = std::max(most, s.end - s.start);
            at = s.end;
        }
        EXPECT_EQ(at, total);
        if (!slices.empty()) {
            EXPECT_LE(most - least, 1);
        }
    }
}

TEST(RunOnConnections, UpToNJobsRunAtOnceAndEachRunsOnce) {
    constexpr size_t kJobs = 9, kConnections = 3;
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0, most = 0, started = 0;
    std::vector<int> ran(kJobs, 0);
    bool allAtOnce = true;
    TransferRun run;
    Error e = runOnConnections(kJobs, kConnections, run, [&](size_t job) -> Error {
        {
            std::lock_guard<std::mutex> lock(mu);
            ++ran[job];
            ++running;
            ++started;
            most = std::max(most, running);
        }
        cv.notify_all();
        // The first three wait until all three run at once: the pool really opens three.
        if (job < kConnections) {
            allAtOnce = waitFor(mu, cv, [&] { return started >= kConnections; }) && allAtOnce;
        }
        run.add(int64_t(job) + 1);
        std::lock_guard<std::mutex> lock(mu);
        --running;
        return {};
    });
    ASSERT_FALSE(e) << e.message();
    EXPECT_TRUE(allAtOnce);
    EXPECT_EQ(most, kConnections);
    EXPECT_EQ(ran, std::vector<int>(kJobs, 1));
    EXPECT_EQ(run.bytes(), int64_t(kJobs * (kJobs + 1) / 2));
}

TEST(RunOnConnections, TheFollowerSeesTheOneCountAndEndsOnceFinished) {
    TransferRun run;
    std::vector<std::pair<bool, int64_t>> seen;
    Error e = runOnConnections(
        5, 2, run,
        [&](size_t) {
            run.add(1000);
            run.add(-200);  // bytes that come again no longer count
            run.add(200);
            return Error();
        },
        [&](bool finished) {
            seen.emplace_back(finished, run.bytes());
            return Error();
        });
    ASSERT_FALSE(e) << e.message();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(true, int64_t(5000)));
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& s) { return s.first; }), 1);
}

TEST(RunOnConnections, TheFirstFailureStopsTheOthersAndNoNewJobStarts) {
    std::mutex mu;
    std::condition_variable cv;
    size_t started = 0;
    bool sawStop = false;
    TransferRun run;
    Error e = runOnConnections(20, 2, run, [&](size_t job) -> Error {
        {
            std::lock_guard<std::mutex> lock(mu);
            ++started;
        }
        cv.notify_all();
        if (job == 0) {
            // Fails once the other connection has its job, so both are in flight.
            waitFor(mu, cv, [&] { return started >= 2; });
            return Error("job 0 failed");
        }
        // The other one runs until the stop flag tells it to end.
        for (int i = 0; i < 20000 && !run.stopped(); ++i) usleep(1000);
        sawStop = run.stopped();
        return Error("stopped");
    });
    EXPECT_EQ(e.message(), "job 0 failed");
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(started, 2u);
}

TEST(RunOnConnections, AFailingFollowerStopsTheJobsAndComesFirst) {
    TransferRun run;
    Error e = runOnConnections(
        3, 3, run,
        [&](size_t) -> Error {
            run.add(1);
            for (int i = 0; i < 20000 && !run.stopped(); ++i) usleep(1000);
            return run.stopped() ? Error("stopped") : Error();
        },
        [&](bool) { return run.bytes() > 0 ? Error("cannot save") : Error(); });
    EXPECT_EQ(e.message(), "cannot save");
}

// Sees a file's bytes in order, as a digest would.
struct Collect : ByteObserver {
    Error observe(const char* data, size_t n) override {
        text.append(data, n);
        return {};
    }
    void reset() override { text.clear(); }
    std::string text;
};

class Slices : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.path() + "/file";
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { ::close(fd_); }
    std::string read() {
        std::string out(file_.size() + 10, '\0');
        out.resize(size_t(::pread(fd_, out.data(), out.size(), 0)));
        return out;
    }
    FetchJob job(const std::string& url) {
        FetchJob j;
        j.request = newGetRequest(url).value();
        j.name = "file";
        j.fd = fd_;
        j.path = path_;
        j.observers = {&seen_};
        j.policy.retryDelays = {};
        return j;
    }
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    Collect seen_;
    const std::string file_ = testing::noise(1000, 3);
};

// Each slice still missing is asked for on its own connection from where its bytes on disk end;
// the observers see the whole file in order and the last record saved has every slice whole.
TEST_F(Slices, EachMissingSliceIsAskedForFromWhereItsBytesEnd) {
    FileHost host(file_);
    RangesState st{1000, "\"v1\"", splitIntoSlices(1000)};
    ASSERT_EQ(st.ranges.size(), 4u);
    // An earlier run left the first slice whole and 50 bytes of the second.
    ASSERT_EQ(::pwrite(fd_, file_.data(), 300, 0), 300);
    st.ranges[0].have = 250;
    st.ranges[1].have = 50;
    std::vector<RangesState> saved;
    Error e = fetchSlices(job(host.url()), st, [&](const RangesState& now) {
        saved.push_back(now);
        return Error();
    });
    ASSERT_FALSE(e) << e.message();
    std::vector<std::string> asked = host.ranges();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"bytes=300-499", "bytes=500-749", "bytes=750-999"}));
    EXPECT_EQ(read(), file_);
    EXPECT_EQ(seen_.text, file_);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().have(), 1000);
}

TEST_F(Slices, AWholeAnswerMeansTheFileChanged) {
    FileHost host(file_, [](int, long long first, long long) {
        return FileHost::Reply{.status = first == 500 ? 200 : 0};
    });
    RangesState st{1000, "\"v1\"", splitIntoSlices(1000)};
    Error e = fetchSlices(job(host.url()), st, [](const RangesState&) { return Error(); });
    EXPECT_NE(e.message().find("changed on the host"), std::string::npos) << e.message();
    EXPECT_TRUE(st.changed);
}

// A range of an archive published in parts is asked of each part it covers, in the part's own
// offsets, and handed on in the archive's.
TEST(FetchArchiveRange, ARangeAcrossPartsAsksEachPartForItsShare) {
    const std::string whole = testing::noise(900, 5);
    FileHost a(whole.substr(0, 300)), b(whole.substr(300, 300)), c(whole.substr(600));
    ArchiveSource source;
    source.parts = {{newGetRequest(a.url()).value(), "x.001", 300},
                    {newGetRequest(b.url()).value(), "x.002", 300},
                    {newGetRequest(c.url()).value(), "x.003", 300}};
    std::string got;
    Error e = fetchArchiveRange(source, 250, 700, [&](uint64_t offset, const char* data, size_t n) {
        EXPECT_EQ(offset, 250 + got.size());
        got.append(data, n);
        return Error();
    });
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(got, whole.substr(250, 450));
    EXPECT_EQ(a.ranges(), std::vector<std::string>{"bytes=250-299"});
    EXPECT_EQ(b.ranges(), std::vector<std::string>{"bytes=0-299"});
    EXPECT_EQ(c.ranges(), std::vector<std::string>{"bytes=0-99"});
}

}  // namespace
}  // namespace ov
