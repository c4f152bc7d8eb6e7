// The one ranged request: what each answer to it is taken as, the retry rule around it, a stall
// and the stop flag.
#include "transfer/range_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>

#include "test_support/test_bytes.h"
#include "transfer/file_host.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using testing::FileHost;
using Reply = FileHost::Reply;

// The 1000 bytes every small test here serves. The literal ranges below ("/1000", "Content-Length:
// 900") are written for this size and have to change with it.
const std::string kFile = testing::noise(1000, 7);

// One answer of the host and what a single attempt must make of it. The fields from onWhole to
// validator, reply aside, go into the request; those from error on are the expectations.
struct AnswerCase {
    const char* name;
    Reply reply;
    WholeAnswer onWhole;
    // An end of -1 sets no last byte: the resumed-file case with it expects all 1000 bytes, while
    // the case with end 300 gets the same whole answer and expects only the first 300.
    int64_t at, end;
    std::string validator;
    // Matched as a part of the message, so the wording around it may change freely.
    const char* error;  // "" : the attempt completes
    // Compared only when error is not empty; for a completed attempt the value has no effect.
    bool retry;
    // Equal values mean that no byte may be handed on, as for a refused answer. A range cut short
    // still delivers what came: 100 to 250 is the 150 bytes received before the error.
    int64_t wantFrom, wantTo;  // the file's bytes handed on, with their offsets
    bool changed = false, startedOver = false;
};

TEST(AskRange, EachAnswerIsTakenAsTheRuleSays) {
    // The host sets Content-Length from the body it really sends, so the short and long answers
    // are complete as HTTP. Only the count against the range shows them up: 100 to 300 asks for
    // 200 bytes, and the bodies hold 150 and 250.
    const AnswerCase cases[] = {
        {"honest range", {}, WholeAnswer::FromFirstByte, 100, 300, "", "", false, 100, 300},
        {"range of another start",
         {.contentRange = "bytes 0-199/1000"},
         WholeAnswer::FromFirstByte,
         100,
         300,
         "",
         "does not continue byte 100",
         false,
         0,
         0},
        {"range of another file size",
         {.contentRange = "bytes 100-299/999"},
         WholeAnswer::FromFirstByte,
         100,
         300,
         "",
         "does not continue byte 100",
         false,
         0,
         0},
        {"range longer than asked",
         {.contentRange = "bytes 100-299/1000", .body = kFile.substr(100, 250), .custom = true},
         WholeAnswer::FromFirstByte,
         100,
         300,
         "",
         "longer than asked",
         false,
         0,
         0},
        {"range cut short",
         {.contentRange = "bytes 100-299/1000", .body = kFile.substr(100, 150), .custom = true},
         WholeAnswer::FromFirstByte,
         100,
         300,
         "",
         "cut short",
         true,
         100,
         250},
        {"whole answer from the first byte",
         {.status = 200},
         WholeAnswer::FromFirstByte,
         0,
         300,
         "",
         "",
         false,
         0,
         300},
        {"whole answer past the first byte",
         {.status = 200},
         WholeAnswer::FromFirstByte,
         100,
         300,
         "",
         kRangesIgnored,
         false,
         0,
         0},
        {"whole answer to a slice",
         {.status = 200},
         WholeAnswer::Changed,
         100,
         300,
         "\"v1\"",
         "changed on the host",
         false,
         0,
         0,
         true},
        {"whole answer to a resumed file",
         {.status = 200},
         WholeAnswer::StartOver,
         100,
         -1,
         "\"v1\"",
         "",
         false,
         0,
         1000,
         false,
         true},
        {"unsatisfiable range of a resumed file",
         {.status = 416, .body = "", .custom = true},
         WholeAnswer::StartOver,
         100,
         -1,
         "\"v1\"",
         "download 416",
         true,
         0,
         0,
         false,
         true},
        {"server error",
         {.status = 503, .body = "", .custom = true},
         WholeAnswer::FromFirstByte,
         100,
         300,
         "",
         "download 503",
         true,
         0,
         0},
        {"not found",
         {.status = 404, .body = "", .custom = true},
         WholeAnswer::FromFirstByte,
         100,
         300,
         "",
         "download 404",
         false,
         0,
         0},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        FileHost host(kFile, [&](int, long long, long long) { return c.reply; });
        // Built anew for each case, because askRange writes to it: at moves forward with the bytes
        // received and changed may be set.
        RangeAsk ask{.request = newGetRequest(host.url()).value(),
                     .at = c.at,
                     .end = c.end,
                     .fileSize = int64_t(kFile.size()),
                     .validator = c.validator,
                     .onWhole = c.onWhole};
        bool startedOver = false;
        // Returning no error lets the attempt go on. After a 200 the whole file then follows from
        // offset 0; after a 416 the attempt still fails, but may be retried.
        ask.startOver = [&] {
            startedOver = true;
            return Error();
        };
        std::string got;
        // -1 until the first piece comes. That piece sets the expected offset, and each later one
        // must begin where the one before ended.
        int64_t next = -1;
        const TransferAttempt a = askRange(
            ask,
            [&](uint64_t offset, const char* data, size_t n) {
                if (next < 0) next = int64_t(offset);
                EXPECT_EQ(int64_t(offset), next);
                next = int64_t(offset + n);
                got.append(data, n);
                return Error();
            },
            10s);
        if (*c.error == '\0') {
            EXPECT_FALSE(a.err) << a.err.message();
        } else {
            EXPECT_NE(a.err.message().find(c.error), std::string::npos) << a.err.message();
            EXPECT_EQ(a.retry, c.retry);
        }
        // With wantFrom equal to wantTo the right side is empty, so this also checks that a
        // refused answer handed nothing on.
        EXPECT_EQ(got, kFile.substr(size_t(c.wantFrom), size_t(c.wantTo - c.wantFrom)));
        if (!got.empty()) {
            // The position a retry would continue from: 250 after the range cut short, not the 100
            // it began at.
            EXPECT_EQ(ask.at, c.wantTo);
        }
        EXPECT_EQ(ask.changed, c.changed);
        EXPECT_EQ(startedOver, c.startedOver);
    }
}

// An answer that stops sending is cut after the stall limit, and the next attempt asks for what
// is still missing.
TEST(FetchByteRange, AStalledAnswerIsCutAndTheRestAskedFor) {
    std::atomic<bool> stalled{false};
    testing::RawServer server([&](int fd, const std::string&) {
        // exchange returns the old value, so the first request falls through to the stalling
        // answer and any later one gets the rest of the file.
        if (stalled.exchange(true)) {
            const std::string body = kFile.substr(100);
            testing::RawServer::sendAll(
                fd,
                "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Length: 900\r\n"
                "Content-Range: bytes 100-999/1000\r\n\r\n" +
                    body);
            return;
        }
        // Promises 1000 bytes and sends 100, leaving the connection open, so the client sees an
        // unfinished answer and not a closed one.
        testing::RawServer::sendAll(
            fd,
            "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Length: 1000\r\n"
            "Content-Range: bytes 0-999/1000\r\n\r\n" +
                kFile.substr(0, 100));
        // Silent until the client hangs up (bounded, so a broken client cannot hang the test).
        char c;
        // Far longer than the client's stall limit of 300 ms, so it is the client that ends the
        // wait.
        timeval bound{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        (void)::recv(fd, &c, 1, 0);
    });
    RangeAsk ask{.request = newGetRequest(server.base() + "/f").value(),
                 .name = "the test range",
                 .at = 0,
                 .end = 1000,
                 .fileSize = 1000};
    std::string got;
    DownloadPolicy policy;
    policy.stallLimit = 300ms;
    // One delay allows one retry without progress, and 0 ms makes it immediate.
    policy.retryDelays = {0ms};
    Error e = fetchByteRange(
        ask,
        [&](uint64_t, const char* data, size_t n) {
            got.append(data, n);
            return Error();
        },
        policy);
    ASSERT_FALSE(e) << e.message();
    // The second answer always starts at byte 100, so the two join up only if the first 100 bytes
    // were kept and none was handed on twice.
    EXPECT_EQ(got, kFile);
}

// One scripted attempt: how far it brings the transfer, and how it ends.
struct Step {
    // Added to the position reached; 0 is an attempt that brought nothing new.
    int64_t gain;
    // When set, the attempt succeeds and the two fields below are not used.
    bool ok = false;
    bool retry = true;
    int64_t retryAfter = -1;
};

struct RetryCase {
    const char* name;
    std::vector<Step> steps;
    // At 0s even a first attempt that gained 10 bytes is not followed by another; 600s is far more
    // than these cases take.
    std::chrono::milliseconds limit;
    const char* error;  // "" : succeeds
    size_t attempts;
};

TEST(RetryWhileProgressing, AttemptsThatBringBytesStartTheCountOver) {
    // In the second case try 1 gains 10, tries 2 and 3 gain nothing and use both delays, and try 4
    // ends it. In the third, the 5 bytes of try 3 clear the count after two idle tries, so tries 4
    // and 5 may be idle again and try 6 succeeds.
    const RetryCase cases[] = {
        // Two delays: two retries in a row may bring nothing.
        {"progress every time", {{10}, {10}, {10}, {10}, {10}, {0, true}}, 600s, "", 6},
        {"nothing new uses up the delays", {{10}, {0}, {0}, {0}, {0, true}}, 600s, "try 4", 4},
        {"progress between idle ones", {{0}, {0}, {5}, {0}, {0}, {0, true}}, 600s, "", 6},
        {"no retry for what cannot change", {{10, false, false}, {0, true}}, 600s, "try 1", 1},
        {"Retry-After beyond the most waited",
         {{0, false, true, 3600}, {0, true}},
         600s,
         "try 1",
         1},
        {"the no-progress limit", {{10}, {0, true}}, 0s, "gave up after", 1},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadPolicy policy;
        policy.retryDelays = {0ms, 0ms};
        policy.stallLimit = 123ms;
        policy.limit = c.limit;
        // Shared by the two callbacks below: the attempt raises it and the progress callback
        // reports it, which is how a gain is told from an idle try.
        int64_t reached = 0;
        size_t n = 0;
        Error e = retryWhileProgressing(
            policy,
            [&](std::chrono::milliseconds stall) {
                EXPECT_EQ(stall, 123ms);
                // at() throws if more attempts are made than the case scripts. The increment comes
                // first in effect, so the message below counts tries from 1.
                const Step& s = c.steps.at(n++);
                reached += s.gain;
                if (s.ok) return TransferAttempt{};
                return TransferAttempt{errorf("try %zu", n), s.retry, s.retryAfter};
            },
            [&] { return reached; }, [](int, std::chrono::milliseconds, const Error&) {});
        EXPECT_EQ(n, c.attempts);
        if (*c.error == '\0') {
            EXPECT_FALSE(e) << e.message();
        } else {
            EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
        }
    }
}

TEST(AskRange, AStopSetBeforeSendsNothingAndOneSetDuringEndsWithoutRetry) {
    // 4 MiB, so that the transfer is still under way when the first piece sets the flag.
    const std::string big = testing::noise(4 << 20, 9);
    FileHost host(big);
    std::atomic<bool> stop{true};
    RangeAsk before{.request = newGetRequest(host.url()).value(), .at = 0, .end = 10};
    // Both requests point at the same flag, so it has to be cleared before the second one starts.
    before.stop = &stop;
    TransferAttempt a = askRange(
        before, [](uint64_t, const char*, size_t) { return Error(); }, 10s);
    EXPECT_EQ(a.err.message(), "stopped");
    EXPECT_FALSE(a.retry);
    // No Range header was recorded, which shows that no request reached the host.
    EXPECT_TRUE(host.ranges().empty());

    stop = false;
    RangeAsk during{.request = newGetRequest(host.url()).value(),
                    .at = 0,
                    .end = int64_t(big.size()),
                    .fileSize = int64_t(big.size())};
    during.stop = &stop;
    size_t pieces = 0;
    Error e = fetchByteRange(during, [&](uint64_t, const char*, size_t) {
        ++pieces;
        // The callback itself reports success, so the "stopped" error can come only from the flag.
        stop = true;
        return Error();
    });
    EXPECT_EQ(e.message(), "stopped");
    // Nothing more is handed on once the flag is set, even though most of the file is still to
    // come.
    EXPECT_EQ(pieces, 1u);
    EXPECT_EQ(host.ranges().size(), 1u);  // not asked again
}

}  // namespace
}  // namespace ov
