// The one ranged request of the launcher, and the one retry rule around it. Every download asks
// for the bytes it still misses through askRange: a whole file resumed where it broke off, one
// slice of a file fetched over several connections, a stretch of an archive. Every attempt starts
// again from the request's own address, so a signed download address that has expired since the
// last request is simply asked for anew, and the request's headers apply on every hop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "transfer/http_client.h"

namespace ov {

// The longest a download may go without a new byte before it gives up, across all its retries.
// A download that keeps receiving bytes is never cut by the clock, however long it takes.
inline constexpr std::chrono::seconds kDownloadLimit{600};
// The longest wait for a byte within one request before it counts as a cut connection.
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

// What a range request answered with the whole file fails with, when the bytes asked for are
// not at the file's start: the file is best fetched whole then.
inline constexpr const char* kRangesIgnored = "the server ignores range requests";

// How a download copes with a bad connection. A transfer that breaks (connection lost, body cut
// short, no byte for stallLimit, a 5xx, 408 or 429 answer) is tried again, asking for the rest
// of the file. An attempt that brings new bytes starts the count of retries over, so a line that
// keeps breaking but keeps delivering goes on; attempts that bring nothing wait retryDelays[0],
// retryDelays[1], ... in turn, and once every delay is used the download fails. Whatever the
// count, no retry starts once limit has passed without a new byte (a retry started just before
// may overrun it by up to stallLimit).
struct DownloadPolicy {
    std::vector<std::chrono::milliseconds> retryDelays{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
    std::chrono::milliseconds stallLimit{kDownloadStallLimit};
    std::chrono::milliseconds limit{kDownloadLimit};
    // A 429 or 503 answer's Retry-After is waited instead of the delay when at most this long;
    // a longer one ends the download.
    std::chrono::milliseconds maxRetryAfter{std::chrono::seconds(60)};
};

// Where a range's bytes go: each piece with its offset in the file, in order. An error ends the
// fetch and is returned unchanged.
using RangeSink = std::function<Error(uint64_t offset, const char* data, size_t n)>;

// How an answer with the whole file (200) to a range request is taken.
enum class WholeAnswer {
    // Good when the bytes still missing start at the file's first: they are taken from it and
    // the rest is not read. Otherwise the fetch fails with kRangesIgnored.
    FromFirstByte,
    // The file starts over: startOver forgets what came before, and the whole answer is taken.
    StartOver,
    // The host no longer serves this version of the file: the fetch fails and changed is set.
    Changed,
};

// One range of one file, and how far it has come. at follows every byte handed on; fileSize and
// (for StartOver) validator follow what the answers tell.
struct RangeAsk {
    HttpRequest request;
    std::string name;       // what the bytes are, for log lines ("download of x", "bytes a-b")
    int64_t at = 0;         // the first byte still missing
    int64_t end = -1;       // one past the last byte wanted; -1: the file's end
    int64_t fileSize = -1;  // the file's size once known; a range answer must say the same
    std::string validator;  // sent as If-Range when set
    WholeAnswer onWhole = WholeAnswer::FromFirstByte;
    // StartOver only: the rest may be asked for without a validator (a digest proves the file).
    bool provenLater = false;
    const std::atomic<bool>* stop = nullptr;  // set: the fetch ends with "stopped", no retry
    std::function<Error()> startOver;         // StartOver: forget the bytes before at
    // Told once per answer that is about to hand on bytes, after fileSize and validator are
    // updated from it; an error ends the fetch.
    std::function<Error(const RangeAsk&)> onAnswer;
    bool changed = false;  // set by a whole answer under WholeAnswer::Changed
};

// One try of a transfer, as the retry loop sees it.
struct TransferAttempt {
    Error err;                // none: the transfer is complete
    bool retry = false;       // another try could help
    int64_t retryAfter = -1;  // seconds the server asked to wait; -1: none
};

// One request for ask's missing bytes [at, end), handed on to sink. A 206 answer must carry
// exactly the range asked for (and the file's size, when known); a longer or shorter body fails.
// A 200 is taken as ask.onWhole says; a 416 to a resumed file starts it over. stallLimit is the
// longest wait for a byte.
TransferAttempt askRange(RangeAsk& ask, const RangeSink& sink,
                         std::chrono::milliseconds stallLimit);

// askRange until the range is complete, retried as policy says: the one way any download of the
// launcher asks for bytes. Fails with the last attempt's error once the retries are used up, with
// "gave up after <limit> without progress: <last error>" once the policy's limit passes without a
// new byte, and at once for answers that no retry would change (a 4xx other than 408 and 429, a
// range answer that does not continue the file, a failure of the sink).
Error fetchByteRange(RangeAsk& ask, const RangeSink& sink, const DownloadPolicy& policy = {});

// The retry loop of fetchByteRange, for any transfer that can go on where it broke off (see
// DownloadPolicy). attempt runs one try and must use the stall limit it is given as the
// longest wait for a byte; reached tells how far the transfer has come, a new high being
// progress; announce is told of each retry before its wait.
Error retryWhileProgressing(
    const DownloadPolicy& policy,
    const std::function<TransferAttempt(std::chrono::milliseconds stallLimit)>& attempt,
    const std::function<int64_t()>& reached,
    const std::function<void(int attempt, std::chrono::milliseconds wait, const Error& why)>&
        announce);

// What Retry-After asks for, in seconds (delay-seconds or an HTTP date); -1 when absent or
// unreadable.
int64_t retryAfterSeconds(const HttpHeaders& headers);

// Error text with every address's query string and fragment left out, for log lines: a signed
// address carries its signature there.
std::string withoutQueries(std::string_view text);

// Parses "bytes first-last/size" (size may not be "*": the file's size must be known).
bool parseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* size);

// The validator that If-Range may carry: a strong ETag, else Last-Modified (weak ETags may not
// be used there); "" when the answer has neither.
std::string validatorOf(const HttpHeaders& headers);

}  // namespace ov
