// Download progress as the window shows it: byte labels and the report throttle.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "core/human_bytes.h"
#include "session/throttle.h"

namespace ov {
namespace {

TEST(HumanBytes, UnitsAndRounding) {
    const struct {
        int64_t n;
        const char* want;
    } cases[] = {
        {-5, "0 B"},
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // rounds, does not change unit
        {1048576, "1.0 MB"},
        {512LL * 1024 * 1024, "512.0 MB"},
        {5LL * 1024 * 1024 * 1024, "5120.0 MB"},  // no unit above MB
    };
    for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

TEST(ThrottleProgress, ForwardsFirstCompletingAndOnePerInterval) {
    Clock::time_point now{};
    std::vector<std::pair<int64_t, int64_t>> got;
    ProgressFunc f = throttleProgress(
        ms(120), [&](int64_t d, int64_t t) { got.emplace_back(d, t); }, [&] { return now; });

    const struct {
        int atMs;
        int64_t done, total;
        bool forwarded;
    } steps[] = {
        {0, 0, 1000, true},       // the first report always passes
        {50, 100, 1000, false},   // within the interval
        {119, 200, 1000, false},  // still within it
        {120, 300, 1000, true},   // a full interval since the last forwarded one
        {130, 1000, 1000, true},  // completing report, however soon
        {135, 1000, 1000, true},  // done == total passes every time
        {200, 400, 1000, false},  // measured from the completing report at 135
        {255, 500, 1000, true},  {256, 1200, 1000, true},  // above total counts as complete
        {257, 10, -1, true},  // no announced total: every report passes
        {258, 20, -1, true},     {259, 30, 0, true},
    };
    std::vector<std::pair<int64_t, int64_t>> want;
    for (const auto& s : steps) {
        now = Clock::time_point(ms(s.atMs));
        f(s.done, s.total);
        if (s.forwarded) want.emplace_back(s.done, s.total);
        ASSERT_EQ(got, want) << "at " << s.atMs << " ms";
    }
}

TEST(ThrottleProgress, DroppedReportsAreNeverDeliveredLater) {
    Clock::time_point now{};
    std::vector<int64_t> got;
    ProgressFunc f = throttleProgress(
        ms(120), [&](int64_t d, int64_t) { got.push_back(d); }, [&] { return now; });
    f(1, 100);
    for (int i = 2; i < 10; ++i) f(i, 100);  // same instant: all dropped
    now += ms(500);                          // a long quiet time brings none of them back
    EXPECT_EQ(got, std::vector<int64_t>{1});
    f(50, 100);
    EXPECT_EQ(got, (std::vector<int64_t>{1, 50}));
}

TEST(ThrottleProgress, ReportRunsUnderTheThrottleLockSoCallersNeverOverlap) {
    // Reports from several threads: the report itself must never run twice at once, since it
    // patches the view and relies on the throttle's ordering.
    int inside = 0;
    bool overlapped = false;
    int calls = 0;
    ProgressFunc f = throttleProgress(ms(0), [&](int64_t, int64_t) {
        if (++inside > 1) overlapped = true;
        ++calls;
        std::this_thread::yield();
        --inside;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) f(i, 100);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(calls, 800);  // a zero interval drops nothing
}

}  // namespace
}  // namespace ov
