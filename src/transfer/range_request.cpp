/*
 * Carries out one HTTP range request and repeats it until the range is complete or a retry limit
 * ends it. fetchByteRange wraps askRange in retryWhileProgressing; askRange sends the request, has
 * checkPartial or takeWhole judge the answer's headers, and only then lets readBody pass bytes to
 * the sink. The attempts share one RangeAsk: its at moves with the bytes delivered, so the next
 * attempt asks for exactly what is missing. Each step reports through TransferAttempt, whose retry
 * flag stays false unless a step sets it.
 */
#include "transfer/range_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"

namespace ov {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest Content-Range value looked at; a real one is well under 100 bytes.
constexpr size_t kMaxContentRangeBytes = 200;

bool retryableStatus(int code) { return code >= 500 || code == 408 || code == 429; }

// Whether the next request asks for a range at all: a file that starts over asks for the whole
// of it until it has bytes that an answer can be told to continue.
bool asksRange(const RangeAsk& ask) {
    // The other two modes send a range even from byte 0.
    if (ask.onWhole != WholeAnswer::StartOver) return true;
    // Without a validator or a later proof, bytes from another version could be joined to the old
    // ones, so the whole file is asked for even at byte 500.
    return ask.at > 0 && (!ask.validator.empty() || ask.provenLater);
}

// HTTP names the last byte inclusively while end is exclusive: at 100 and end 200 give
// "bytes=100-199", and an open end gives "bytes=100-".
std::string rangeHeader(const RangeAsk& ask) {
    if (ask.end < 0) return strformat("bytes=%lld-", static_cast<long long>(ask.at));
    return strformat("bytes=%lld-%lld", static_cast<long long>(ask.at),
                     static_cast<long long>(ask.end - 1));
}

TransferAttempt failedStatus(const HttpResponse& r) {
    const int code = r.statusCode();
    TransferAttempt a{errorf("download %s", r.status().c_str()), retryableStatus(code)};
    // For other codes retryAfter stays -1, which leaves the wait to the policy's delays.
    if (code == 429 || code == 503) a.retryAfter = retryAfterSeconds(r.headers());
    return a;
}

// A 206 must continue the range exactly where it stands, up to its end, of a file of the size
// known so far.
Error checkPartial(RangeAsk& ask, const HttpResponse& r) {
    const std::string* cr = r.headers().get("Content-Range");
    int64_t first = 0, last = 0, size = 0;
    // An open end must run to the file's last byte: at 100, "bytes 100-999/1000" passes because
    // 999 is 1000 - 1. With end 200, last has to be 199.
    const bool ok = cr && parseContentRange(*cr, &first, &last, &size) && first == ask.at &&
                    last == (ask.end >= 0 ? ask.end : size) - 1 &&
                    (ask.fileSize < 0 || size == ask.fileSize);
    if (!ok) {
        return errorf("download %s: Content-Range \"%s\" does not continue byte %lld",
                      r.status().c_str(), cr ? cr->c_str() : "", static_cast<long long>(ask.at));
    }
    // Stored only after the checks, this size binds later range answers and gives readBody the end
    // of an open range.
    ask.fileSize = size;
    return {};
}

// A 200 to a request that asked for a range, taken as ask.onWhole says.
TransferAttempt takeWhole(RangeAsk& ask, const HttpResponse& r) {
    const int64_t length = r.contentLength();
    switch (ask.onWhole) {
        case WholeAnswer::Changed:
            ask.changed = true;
            return {errorf("download %s: the file changed on the host", r.status().c_str())};
        case WholeAnswer::FromFirstByte:
            if (ask.at != 0) return {Error(kRangesIgnored)};
            if (length >= 0 && ask.fileSize >= 0 && length != ask.fileSize) {
                return {errorf("a whole answer of %lld bytes for a file of %lld bytes",
                               static_cast<long long>(length),
                               static_cast<long long>(ask.fileSize))};
            }
            return {};
        case WholeAnswer::StartOver:
            // Must run before at is reset, and only when there are earlier bytes to forget. If it
            // fails, at still tells how far the file had come.
            if (ask.at > 0 && ask.startOver) {
                if (Error e = ask.startOver()) return {e};
            }
            ask.at = 0;
            // Replaces a size learned from an earlier version. A negative length leaves it
            // unknown, and readBody then has no end to hold an open range against.
            ask.fileSize = length;
            return {};
    }
    return {};
}

// Reads the answer's body into sink; at follows every byte handed on. A whole answer stops
// being read once the range's end is reached.
TransferAttempt readBody(RangeAsk& ask, HttpResponse& r, bool whole, const RangeSink& sink) {
    // Both flags tell apart why the read ended: localFailure marks errors raised by the callback
    // itself, which are not retried whatever their kind, and enough marks a deliberate stop that
    // counts as success.
    bool localFailure = false, enough = false;
    Error err = r.read([&](const char* data, size_t n) -> Error {
        if (ask.stop && ask.stop->load()) {
            localFailure = true;
            return Error("stopped");
        }
        // Checked before the sink sees the piece, so no byte past end is handed on. At 90 with end
        // 100, a piece of 16 is trimmed to 10 in a whole answer and refused in a range answer.
        if (ask.end >= 0 && int64_t(n) > ask.end - ask.at) {
            if (!whole) {
                localFailure = true;
                return Error("range answer longer than asked");
            }
            n = size_t(ask.end - ask.at);
        }
        if (Error e = sink(uint64_t(ask.at), data, n)) {
            localFailure = true;
            return e;
        }
        // Moved only after the sink has accepted the piece; otherwise a retry would skip bytes
        // that were never taken.
        ask.at += int64_t(n);
        if (whole && ask.at == ask.end) {
            enough = true;  // the rest of the file is not needed
            return Error("enough");
        }
        return {};
    });
    if (enough) return {};
    if (err) return {err, !localFailure && err.kind() == ErrorKind::Transient};
    // A read that ends without an error may still be short: stopping at 60 of end 100 is retried,
    // and the next request asks for bytes=60-99.
    const int64_t end = ask.end >= 0 ? ask.end : ask.fileSize;
    if (end >= 0 && ask.at < end) return {Error("range answer cut short"), true};
    return {};
}

std::string formatSeconds(milliseconds d) {
    return strformat("%.3gs", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

TransferAttempt askRange(RangeAsk& ask, const RangeSink& sink, milliseconds stallLimit) {
    if (ask.stop && ask.stop->load()) return {Error("stopped")};
    // Works on a copy, so Range and If-Range from one attempt do not linger in ask.request for the
    // next.
    HttpRequest req = ask.request;
    const bool ranged = asksRange(ask);
    if (ranged) {
        req.headers.set("Range", rangeHeader(ask));
        // With If-Range the server sends the range only if the file still matches; otherwise it
        // answers 200 with the whole file, which takeWhole handles.
        if (!ask.validator.empty()) req.headers.set("If-Range", ask.validator);
    }
    auto resp = httpSend(req, kHttpNoTimeLimit, stallLimit);
    if (!resp) return {resp.error(), resp.error().kind() == ErrorKind::Transient};
    HttpResponse& r = **resp;
    const int code = r.statusCode();
    const bool whole = code == 200;
    // A 206 that was not asked for falls through to failedStatus and is not retried.
    if (code == 206 && ranged) {
        if (Error e = checkPartial(ask, r)) return {e};
    } else if (whole) {
        if (TransferAttempt a = takeWhole(ask, r); a.err) return a;
    } else if (code == 416 && ranged && ask.onWhole == WholeAnswer::StartOver) {
        // The file is shorter than what is on disk now: it cannot be continued, so start over.
        Error err = errorf("download %s", r.status().c_str());
        if (ask.startOver) {
            if (Error e = ask.startOver()) return {e};
        }
        // With at 0 asksRange turns false, so the retry sends no Range header and cannot meet the
        // same 416 branch again.
        ask.at = 0;
        ask.validator.clear();
        return {err, true};
    } else {
        return failedStatus(r);
    }
    // Only StartOver adopts the validator of the latest answer; in the other modes the one the
    // caller set stays in force for every attempt.
    if (ask.onWhole == WholeAnswer::StartOver) ask.validator = validatorOf(r.headers());
    if (ask.onAnswer) {
        if (Error e = ask.onAnswer(ask)) return {e};
    }
    return readBody(ask, r, whole && ask.onWhole == WholeAnswer::FromFirstByte, sink);
}

Error fetchByteRange(RangeAsk& ask, const RangeSink& sink, const DownloadPolicy& policy) {
    // An empty range is refused too: at equal to end is an error here, not a finished download.
    if (ask.end >= 0 && (ask.at >= ask.end || (ask.fileSize >= 0 && ask.end > ask.fileSize))) {
        return errorf("range %lld-%lld outside the file", static_cast<long long>(ask.at),
                      static_cast<long long>(ask.end));
    }
    return retryWhileProgressing(
        policy, [&](milliseconds stall) { return askRange(ask, sink, stall); },
        [&] { return ask.at; },
        [&](int attempt, milliseconds wait, const Error& why) {
            logf("Retrying %s in %s (attempt %d, from byte %lld): %s", ask.name.c_str(),
                 formatSeconds(wait).c_str(), attempt,
                 static_cast<long long>(asksRange(ask) ? ask.at : 0),
                 withoutQueries(why.message()).c_str());
        });
}

bool parseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* size) {
    if (value.size() > kMaxContentRangeBytes) return false;
    long long a = 0, b = 0, c = 0;
    int used = 0;
    // %n stores how many characters were read and is not counted in the result, hence 3. In "bytes
    // 0-99/100x" it gives 14 of 15 characters, so the next check refuses the trailing text.
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld%n", &a, &b, &c, &used) != 3) return false;
    if (size_t(used) != value.size() || a < 0 || b < a || c <= b) return false;
    *first = a;
    *last = b;
    *size = c;
    return true;
}

std::string validatorOf(const HttpHeaders& h) {
    if (const std::string* etag = h.get("ETag"); etag && !etag->empty() && !hasPrefix(*etag, "W/"))
        return *etag;
    if (const std::string* lm = h.get("Last-Modified"); lm && !lm->empty()) return *lm;
    return "";
}

int64_t retryAfterSeconds(const HttpHeaders& headers) {
    const std::string* v = headers.get("Retry-After");
    if (v == nullptr) return -1;
    std::string text = trimSpace(*v);
    if (text.empty() || text.size() > 64) return -1;
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        // At most nine digits reach stoll, so it cannot overflow; longer numbers are capped.
        return text.size() > 9 ? int64_t(999999999) : std::stoll(text);
    }
    time_t when = curl_getdate(text.c_str(), nullptr);
    if (when < 0) return -1;
    time_t now = std::time(nullptr);
    // A date already past means no wait, not an absent header.
    return when > now ? int64_t(when - now) : 0;
}

std::string withoutQueries(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t at = text.find("://", i);
        if (at == std::string_view::npos) break;
        size_t end = at + 3;
        // A colon ends the address only before a space, so a port such as ":8080" is kept.
        // "/f?sig=1: timed out" becomes "/f: timed out".
        while (end < text.size() && text[end] != ' ' && text[end] != '"' && text[end] != '?' &&
               text[end] != '#' &&
               !(text[end] == ':' && end + 1 < text.size() && text[end + 1] == ' '))
            ++end;
        out.append(text.substr(i, end - i));
        i = end;
        // Skip the query and fragment up to the end of the address ("GET <url>: why").
        while (i < text.size() && text[i] != ' ' && text[i] != '"' &&
               !(text[i] == ':' && i + 1 < text.size() && text[i + 1] == ' '))
            ++i;
    }
    out.append(text.substr(i));
    return out;
}

Error retryWhileProgressing(
    const DownloadPolicy& policy,
    const std::function<TransferAttempt(milliseconds stallLimit)>& attempt,
    const std::function<int64_t()>& reached,
    const std::function<void(int attempt, milliseconds wait, const Error& why)>& announce) {
    Clock::time_point lastProgress = Clock::now();
    // The mark is never lowered: a file that broke at 5000 and started over makes no progress
    // until it passes 5000 again.
    int64_t high = reached();
    size_t idle = 0;  // attempts in a row that brought nothing new
    auto giveUp = [&](const Error& why) {
        return Error::wrap("gave up after " + durationWords(policy.limit) + " without progress: ",
                           why);
    };
    for (int n = 1;; ++n) {
        // Each attempt gets the whole stall limit, so that a stall reads as one; without one, the
        // rest of the no-progress limit bounds the wait.
        milliseconds stall = policy.stallLimit;
        if (stall.count() <= 0) {
            stall = std::chrono::duration_cast<milliseconds>(lastProgress + policy.limit -
                                                             Clock::now());
        }
        // The sleep may use up what was left of the limit, so the attempt is given at least 1 ms.
        TransferAttempt last = attempt(std::max(stall, milliseconds(1)));
        if (!last.err) return {};
        if (reached() > high) {
            high = reached();
            lastProgress = Clock::now();
            idle = 0;
        } else {
            ++idle;
        }
        if (!last.retry) return last.err;
        // With the default three delays, fruitless attempts wait 1, 2 and 4 seconds, and the
        // fourth in a row returns its error.
        if (idle > policy.retryDelays.size()) return last.err;
        // After progress idle is 0, and max turns that into the first delay instead of an index
        // below zero.
        milliseconds wait = policy.retryDelays.empty()
                                ? milliseconds(0)
                                : policy.retryDelays[std::max<size_t>(idle, 1) - 1];
        if (last.retryAfter >= 0) {
            milliseconds asked = std::chrono::seconds(last.retryAfter);
            if (asked > policy.maxRetryAfter) return last.err;
            wait = asked;
        }
        // Gives up before a wait that would end past the limit: 595 seconds without progress plus
        // a 10 second wait exceeds 600, so it fails now rather than after sleeping.
        if (Clock::now() + wait >= lastProgress + policy.limit) return giveUp(last.err);
        announce(n + 1, wait, last.err);
        std::this_thread::sleep_for(wait);
    }
}

}  // namespace ov
