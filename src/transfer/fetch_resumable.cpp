#include "transfer/fetch_resumable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/try.h"
#include "transfer/connection_pool.h"

namespace ov {

namespace {

// Empties the file and tells every observer to forget what it saw.
Error startOver(const FetchJob& job, FetchState& st) {
    if (job.fd >= 0 && ::ftruncate(job.fd, 0) != 0) return errnoError("truncate", job.path, errno);
    for (ByteObserver* o : job.observers) o->reset();
    st.have = 0;
    return {};
}

// The chain every byte of a file fetched in order passes: observers, the file, progress.
Error passOn(const FetchJob& job, uint64_t offset, const char* data, size_t n, int64_t total) {
    for (ByteObserver* o : job.observers) TRY(o->observe(data, n));
    if (job.fd >= 0) TRY(writeAllAt(job.fd, offset, data, n, job.path));
    if (job.progress) job.progress(int64_t(offset + n), total);
    return {};
}

// A record of the slices is saved after at least this many new bytes, so a kill costs at most
// this much again on the next run.
constexpr int64_t kSaveEvery = 4 << 20;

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

// Slice i of st, fetched into job.fd on a connection of run.
Error fetchSlice(const FetchJob& job, RangesState& st, std::mutex& mu, TransferRun& run, size_t i) {
    RangeAsk ask;
    {
        std::lock_guard<std::mutex> lock(mu);
        const RangeProgress& r = st.ranges[i];
        ask.at = r.start + r.have;
        ask.end = r.end;
        ask.fileSize = st.total;
        ask.validator = st.validator;
        ask.name = strformat("bytes %lld-%lld of %s", static_cast<long long>(r.start),
                             static_cast<long long>(r.end - 1), job.name.c_str());
    }
    ask.request = job.request;
    ask.onWhole = WholeAnswer::Changed;
    ask.stop = &run.stopFlag();
    Error err = fetchByteRange(
        ask,
        [&](uint64_t offset, const char* data, size_t n) -> Error {
            TRY(writeAllAt(job.fd, offset, data, n, job.path));
            {
                std::lock_guard<std::mutex> lock(mu);
                st.ranges[i].have = int64_t(offset + n) - st.ranges[i].start;
            }
            run.add(int64_t(n));
            return {};
        },
        job.policy);
    if (ask.changed) {
        std::lock_guard<std::mutex> lock(mu);
        st.changed = true;
    }
    return err;
}

}  // namespace

Error fetchResumable(const FetchJob& job, FetchState& st) {
    if (st.total >= 0 && st.have == st.total) {
        // A part that an earlier run finished: nothing is left to ask for.
        if (job.progress) job.progress(st.have, st.total);
        return {};
    }
    RangeAsk ask;
    ask.request = job.request;
    ask.name = "download of " + job.name;
    ask.at = st.have;
    ask.fileSize = st.total;
    ask.validator = st.validator;
    ask.onWhole = WholeAnswer::StartOver;
    ask.provenLater = job.provenLater;
    ask.startOver = [&] { return startOver(job, st); };
    ask.onAnswer = [&](const RangeAsk& now) -> Error {
        st.have = now.at;
        st.total = now.fileSize;
        st.validator = now.validator;
        if (job.onAnswer) TRY(job.onAnswer(st));
        if (job.progress) job.progress(st.have, st.total);
        return {};
    };
    return fetchByteRange(
        ask,
        [&](uint64_t offset, const char* data, size_t n) -> Error {
            TRY(passOn(job, offset, data, n, st.total));
            st.have = int64_t(offset + n);
            return {};
        },
        job.policy);
}

int64_t RangesState::have() const {
    int64_t n = 0;
    for (const RangeProgress& r : ranges) n += r.have;
    return n;
}

std::vector<RangeProgress> splitIntoSlices(int64_t total) {
    std::vector<RangeProgress> out;
    if (total <= 0) return out;
    const int64_t n = kMostConnections;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t start = total * i / n, end = total * (i + 1) / n;
        if (end > start) out.push_back({start, end, 0});
    }
    return out;
}

RangesState probeSlices(const FetchJob& job) {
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
    st.ranges = splitIntoSlices(size);
    return st;
}

Error fetchSlices(const FetchJob& job, RangesState& st,
                  const std::function<Error(const RangesState&)>& save) {
    std::vector<size_t> missing;
    for (size_t i = 0; i < st.ranges.size(); ++i) {
        if (st.ranges[i].have < st.ranges[i].end - st.ranges[i].start) missing.push_back(i);
    }
    std::mutex mu;  // guards st while the slices run
    TransferRun run;
    const int64_t before = st.have();
    int64_t fed = 0, saved = before;
    // The follower feeds the observers in order as the front grows, reports progress and saves
    // the record.
    auto follow = [&](bool finished) -> Error {
        RangesState now;
        {
            std::lock_guard<std::mutex> lock(mu);
            now = st;
        }
        const int64_t front = frontOf(now);
        if (front > fed) {
            TRY(observeFile(job, fed, front));
            fed = front;
        }
        if (job.progress) job.progress(before + run.bytes(), now.total);
        if (!finished && now.have() - saved < kSaveEvery) return {};
        saved = now.have();
        return save(now);
    };
    return runOnConnections(
        missing.size(), missing.size(), run,
        [&](size_t k) { return fetchSlice(job, st, mu, run, missing[k]); }, follow);
}

}  // namespace ov
