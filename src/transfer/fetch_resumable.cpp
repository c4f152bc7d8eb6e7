#include "transfer/fetch_resumable.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/try.h"

namespace ov {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest Content-Range value looked at; a real one is well under 100 bytes.
constexpr size_t kMaxContentRangeBytes = 200;

using Attempt = TransferAttempt;

bool retryableStatus(int code) { return code >= 500 || code == 408 || code == 429; }

// Parses "bytes first-last/size" (size may not be "*" here: the file's size must be known).
bool parseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* size) {
    if (value.size() > kMaxContentRangeBytes) return false;
    long long a = 0, b = 0, c = 0;
    int used = 0;
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld%n", &a, &b, &c, &used) != 3) return false;
    if (size_t(used) != value.size() || a < 0 || b < a || c <= b) return false;
    *first = a;
    *last = b;
    *size = c;
    return true;
}

// The validator that If-Range may carry: a strong ETag, else Last-Modified (weak ETags may not
// be used there).
std::string validatorOf(const HttpHeaders& h) {
    if (const std::string* etag = h.get("ETag"); etag && !etag->empty() && !hasPrefix(*etag, "W/"))
        return *etag;
    if (const std::string* lm = h.get("Last-Modified"); lm && !lm->empty()) return *lm;
    return "";
}

// Empties the file and tells every observer to forget what it saw.
Error startOver(const FetchJob& job, FetchState& st) {
    if (::ftruncate(job.fd, 0) != 0) return errnoError("truncate", job.path, errno);
    for (ByteObserver* o : job.observers) o->reset();
    st.have = 0;
    return {};
}

Attempt attemptOnce(const FetchJob& job, FetchState& st, milliseconds stallLimit) {
    HttpRequest req = job.request;
    const bool ranged = st.have > 0 && (!st.validator.empty() || job.provenLater);
    if (ranged) {
        req.headers.set("Range", strformat("bytes=%lld-", static_cast<long long>(st.have)));
        if (!st.validator.empty()) req.headers.set("If-Range", st.validator);
    }
    auto resp = httpSend(req, kHttpNoTimeLimit, stallLimit);
    if (!resp) return {resp.error(), resp.error().kind() == ErrorKind::Transient};
    HttpResponse& r = **resp;

    const int code = r.statusCode();
    int64_t total = -1;
    if (code == 206 && ranged) {
        const std::string* cr = r.headers().get("Content-Range");
        int64_t first = 0, last = 0, size = 0;
        bool continues = cr && parseContentRange(*cr, &first, &last, &size) && first == st.have &&
                         last == size - 1 && (st.total < 0 || size == st.total);
        if (!continues) {
            return {errorf("download %s: Content-Range \"%s\" does not continue byte %lld",
                           r.status().c_str(), cr ? cr->c_str() : "",
                           static_cast<long long>(st.have))};
        }
        total = size;
    } else if (code == 200) {
        if (st.have > 0) {
            if (Error e = startOver(job, st)) return {e};
        }
        total = r.contentLength();
    } else if (code == 416 && ranged) {
        // The part is longer than the file now is: it cannot be continued, so start over.
        Error err = errorf("download %s", r.status().c_str());
        if (Error e = startOver(job, st)) return {e};
        st.validator.clear();
        return {err, true};
    } else {
        Attempt a{errorf("download %s", r.status().c_str()), retryableStatus(code)};
        if (code == 429 || code == 503) a.retryAfter = retryAfterSeconds(r.headers());
        return a;
    }

    st.total = total;
    st.validator = validatorOf(r.headers());
    if (job.onAnswer) {
        if (Error e = job.onAnswer(st)) return {e};
    }
    if (::lseek(job.fd, st.have, SEEK_SET) < 0) return {errnoError("seek", job.path, errno)};
    if (job.progress) job.progress(st.have, total);
    bool localFailure = false;
    Error err = r.read([&](const char* data, size_t n) -> Error {
        for (ByteObserver* o : job.observers) {
            if (Error e = o->observe(data, n)) {
                localFailure = true;
                return e;
            }
        }
        if (Error e = writeAll(job.fd, data, n, job.path)) {
            localFailure = true;
            return e;
        }
        st.have += static_cast<int64_t>(n);
        if (job.progress) job.progress(st.have, total);
        return {};
    });
    if (!err) return {};
    return {err, !localFailure && err.kind() == ErrorKind::Transient};
}

// A record of the slices is saved after at least this many new bytes, so a kill costs at most
// this much again on the next run.
constexpr int64_t kSaveEvery = 4 << 20;

// What the slices share while they run.
struct RangesRun {
    const FetchJob& job;
    RangesState& st;
    std::mutex mu;
    std::condition_variable moved;
    std::atomic<bool> stop{false};
    int64_t unsaved = 0;  // under mu
};

Attempt attemptRange(RangesRun& run, size_t i, milliseconds stallLimit) {
    const FetchJob& job = run.job;
    int64_t from, last;
    {
        std::lock_guard<std::mutex> lock(run.mu);
        const RangeProgress& r = run.st.ranges[i];
        from = r.start + r.have;
        last = r.end - 1;
    }
    HttpRequest req = job.request;
    req.headers.set("Range", strformat("bytes=%lld-%lld", static_cast<long long>(from),
                                       static_cast<long long>(last)));
    req.headers.set("If-Range", run.st.validator);
    auto resp = httpSend(req, kHttpNoTimeLimit, stallLimit);
    if (!resp) return {resp.error(), resp.error().kind() == ErrorKind::Transient};
    HttpResponse& r = **resp;
    const int code = r.statusCode();
    if (code == 200) {
        std::lock_guard<std::mutex> lock(run.mu);
        run.st.changed = true;
        return {errorf("download %s: the file changed on the host", r.status().c_str())};
    }
    if (code != 206) {
        Attempt a{errorf("download %s", r.status().c_str()), retryableStatus(code)};
        if (code == 429 || code == 503) a.retryAfter = retryAfterSeconds(r.headers());
        return a;
    }
    const std::string* cr = r.headers().get("Content-Range");
    int64_t first = 0, end = 0, size = 0;
    if (!cr || !parseContentRange(*cr, &first, &end, &size) || first != from || end != last ||
        size != run.st.total) {
        return {errorf("download %s: Content-Range \"%s\" is not bytes %lld-%lld",
                       r.status().c_str(), cr ? cr->c_str() : "", static_cast<long long>(from),
                       static_cast<long long>(last))};
    }
    int64_t at = from;
    bool localFailure = false;
    Error err = r.read([&](const char* data, size_t n) -> Error {
        if (run.stop) {
            localFailure = true;
            return Error("stopped");
        }
        n = size_t(std::min<int64_t>(int64_t(n), last + 1 - at));
        for (size_t done = 0; done < n;) {
            ssize_t k = ::pwrite(job.fd, data + done, n - done, off_t(at + int64_t(done)));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                localFailure = true;
                return errnoError("write", job.path, k < 0 ? errno : EIO);
            }
            done += size_t(k);
        }
        at += int64_t(n);
        {
            std::lock_guard<std::mutex> lock(run.mu);
            run.st.ranges[i].have = at - run.st.ranges[i].start;
            run.unsaved += int64_t(n);
        }
        run.moved.notify_all();
        return {};
    });
    if (!err) return {};
    return {err, !localFailure && err.kind() == ErrorKind::Transient};
}

// The end of the bytes on disk that follow each other from the first.
int64_t frontOf(const RangesState& st) {
    for (const RangeProgress& r : st.ranges) {
        if (r.have < r.end - r.start) return r.start + r.have;
    }
    return st.total;
}

// Hands the file's bytes [from, to) to every observer, read back from the file.
Error observeFile(const FetchJob& job, int64_t from, int64_t to) {
    std::vector<char> buf(256 * 1024);
    while (from < to) {
        const size_t want = size_t(std::min<int64_t>(int64_t(buf.size()), to - from));
        ssize_t n = ::pread(job.fd, buf.data(), want, off_t(from));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError("read", job.path, errno);
        if (n == 0) return errorf("read %s: shorter than expected", job.path.c_str());
        for (ByteObserver* o : job.observers) {
            TRY(o->observe(buf.data(), size_t(n)));
        }
        from += n;
    }
    return {};
}

std::string formatSeconds(milliseconds d) {
    return strformat("%.3gs", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

int64_t retryAfterSeconds(const HttpHeaders& headers) {
    const std::string* v = headers.get("Retry-After");
    if (v == nullptr) return -1;
    std::string text = trimSpace(*v);
    if (text.empty() || text.size() > 64) return -1;
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        return text.size() > 9 ? int64_t(999999999) : std::stoll(text);
    }
    time_t when = curl_getdate(text.c_str(), nullptr);
    if (when < 0) return -1;
    time_t now = std::time(nullptr);
    return when > now ? int64_t(when - now) : 0;
}

std::string withoutQueries(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t at = text.find("://", i);
        if (at == std::string_view::npos) break;
        size_t end = at + 3;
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
    const DownloadPolicy& policy, const std::function<Attempt(milliseconds stallLimit)>& attempt,
    const std::function<int64_t()>& reached,
    const std::function<void(int attempt, milliseconds wait, const Error& why)>& announce) {
    Clock::time_point lastProgress = Clock::now();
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
        Attempt last = attempt(std::max(stall, milliseconds(1)));
        if (!last.err) return {};
        if (reached() > high) {
            high = reached();
            lastProgress = Clock::now();
            idle = 0;
        } else {
            ++idle;
        }
        if (!last.retry) return last.err;
        if (idle > policy.retryDelays.size()) return last.err;
        milliseconds wait = policy.retryDelays.empty()
                                ? milliseconds(0)
                                : policy.retryDelays[std::max<size_t>(idle, 1) - 1];
        if (last.retryAfter >= 0) {
            milliseconds asked = std::chrono::seconds(last.retryAfter);
            if (asked > policy.maxRetryAfter) return last.err;
            wait = asked;
        }
        if (Clock::now() + wait >= lastProgress + policy.limit) return giveUp(last.err);
        announce(n + 1, wait, last.err);
        std::this_thread::sleep_for(wait);
    }
}

Error fetchResumable(const FetchJob& job, FetchState& st) {
    if (st.total >= 0 && st.have == st.total) {
        // A part that an earlier run finished: nothing is left to ask for.
        if (job.progress) job.progress(st.have, st.total);
        return {};
    }
    return retryWhileProgressing(
        job.policy, [&](milliseconds stall) { return attemptOnce(job, st, stall); },
        [&] { return st.have; },
        [&](int attempt, milliseconds wait, const Error& why) {
            const bool ranged = st.have > 0 && (!st.validator.empty() || job.provenLater);
            logf("Retrying download of %s in %s (attempt %d, from byte %lld): %s", job.name.c_str(),
                 formatSeconds(wait).c_str(), attempt, static_cast<long long>(ranged ? st.have : 0),
                 withoutQueries(why.message()).c_str());
        });
}

}  // namespace ov

namespace ov {

int64_t RangesState::have() const {
    int64_t n = 0;
    for (const RangeProgress& r : ranges) n += r.have;
    return n;
}

std::vector<RangeProgress> splitRanges(int64_t total) {
    std::vector<RangeProgress> out;
    if (total <= 0) return out;
    const int64_t n = kMostConnections;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t start = total * i / n, end = total * (i + 1) / n;
        if (end > start) out.push_back({start, end, 0});
    }
    return out;
}

RangesState probeRanges(const FetchJob& job) {
    RangesState none;
    HttpRequest req = job.request;
    req.headers.set("Range", "bytes=0-0");
    auto resp = httpSend(req, kHttpNoTimeLimit, job.policy.stallLimit);
    if (!resp || (*resp)->statusCode() != 206) return none;
    const std::string* cr = (*resp)->headers().get("Content-Range");
    int64_t first = 0, last = 0, size = 0;
    if (!cr || !parseContentRange(*cr, &first, &last, &size) || first != 0 || last != 0) {
        return none;
    }
    RangesState st;
    st.validator = validatorOf((*resp)->headers());
    if (st.validator.empty() || size < kManyConnectionsFrom) return none;
    st.total = size;
    st.ranges = splitRanges(size);
    return st;
}

Error fetchRanges(const FetchJob& job, RangesState& st,
                  const std::function<Error(const RangesState&)>& save) {
    RangesRun run{job, st};
    std::vector<Error> errors(st.ranges.size());
    std::vector<std::thread> workers;
    int running = 0;
    for (size_t i = 0; i < st.ranges.size(); ++i) {
        const RangeProgress& r = st.ranges[i];
        if (r.have >= r.end - r.start) continue;
        ++running;
        workers.emplace_back([&run, &errors, &running, i] {
            Error e = retryWhileProgressing(
                run.job.policy, [&](milliseconds stall) { return attemptRange(run, i, stall); },
                [&] {
                    std::lock_guard<std::mutex> lock(run.mu);
                    return run.st.ranges[i].have;
                },
                [&](int attempt, milliseconds wait, const Error& why) {
                    logf("Retrying bytes %lld-%lld of %s in %s (attempt %d): %s",
                         static_cast<long long>(run.st.ranges[i].start),
                         static_cast<long long>(run.st.ranges[i].end - 1), run.job.name.c_str(),
                         formatSeconds(wait).c_str(), attempt,
                         withoutQueries(why.message()).c_str());
                });
            if (e) run.stop = true;
            {
                std::lock_guard<std::mutex> lock(run.mu);
                errors[i] = std::move(e);
                --running;
            }
            run.moved.notify_all();
        });
    }

    // This thread follows the front: it feeds the observers in order, reports progress and saves
    // the record, so none of that needs to be safe across threads.
    Error err;
    int64_t fed = 0;
    for (;;) {
        int64_t front, have;
        bool done, saveNow;
        RangesState snapshot;
        {
            std::unique_lock<std::mutex> lock(run.mu);
            run.moved.wait_for(lock, std::chrono::milliseconds(100));
            front = frontOf(st);
            have = st.have();
            done = running == 0;
            saveNow = run.unsaved >= kSaveEvery || done;
            if (saveNow) {
                run.unsaved = 0;
                snapshot = st;
            }
        }
        if (!err && front > fed) {
            err = observeFile(job, fed, front);
            fed = front;
        }
        if (job.progress) job.progress(have, st.total);
        if (saveNow && !err) err = save(snapshot);
        if (err) run.stop = true;
        if (done) break;
    }
    for (std::thread& t : workers) t.join();
    if (err) return err;
    for (Error& e : errors) {
        if (e) return std::move(e);
    }
    return {};
}

}  // namespace ov
