/*
 * Compares durations, binary sizes in steps of 1024, decimal sizes in steps of 1000 and
 * digit-grouped counts with the exact text expected, with several rows placed where the unit or
 * the rounding changes.
 */
#include "core/human_bytes.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/format.h"

namespace ov {
namespace {

TEST(DurationWords, WholeMinutesThenSecondsSingularWhereOne) {
    using std::chrono::milliseconds;
    // Minutes appear where the duration divides evenly: 60000 ms is "1 minute", while 90000 ms
    // stays "90 seconds". A decimal is shown only for a part of a second, as in 1500 ms.
    const std::pair<milliseconds, const char*> cases[] = {
        {milliseconds(600000), "10 minutes"}, {milliseconds(60000), "1 minute"},
        {milliseconds(90000), "90 seconds"},  {milliseconds(30000), "30 seconds"},
        {milliseconds(1000), "1 second"},     {milliseconds(0), "0 seconds"},
        {milliseconds(300), "0.3 seconds"},   {milliseconds(1500), "1.5 seconds"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(durationWords(d), want) << d.count();
}

TEST(HumanBytes, BinarySizesInTheLargestWholeUnit) {
    // One byte below 1 MB is 1023.999 KB, which one decimal would round to 1024.0, so the unit has
    // to be chosen with rounding in mind. TB has no larger unit above it: 5000 TB stays as it is.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1024 * 1024 - 1, "1.0 MB"},  // never "1024.0 KB"
        {1536 * 1024, "1.5 MB"},
        {uint64_t(4.2 * 1024 * 1024 * 1024), "4.2 GB"},
        {uint64_t(3) << 40, "3.0 TB"},
        {uint64_t(5000) << 40, "5000.0 TB"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(binarySize(n), want) << n;
}

TEST(HumanBytes, DecimalSizesAndGroupedCounts) {
    // 999,960 / 1000 is 999.96, which would round to "1000.0 kB"; it must move up to "1.0 MB".
    struct Case {
        uint64_t n;
        const char* count;
        const char* size;
    } cases[] = {
        {0, "0", "0 B"},
        {999, "999", "999 B"},
        {1000, "1,000", "1.0 kB"},
        {3812, "3,812", "3.8 kB"},
        {48'200'000, "48,200,000", "48.2 MB"},
        {4'100'000'000, "4,100,000,000", "4.1 GB"},
        {999'960, "999,960", "1.0 MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(groupedCount(c.n), c.count);
        EXPECT_EQ(decimalSize(c.n), c.size);
    }
}

}  // namespace
}  // namespace ov
