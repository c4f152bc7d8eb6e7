// One file fetched across broken connections: each new attempt goes back to the request's
// address (signed redirect targets expire, so the chain is followed afresh) and asks only for the
// bytes still missing, with "Range" and "If-Range". A 206 whose Content-Range continues the file
// is appended; a 200 starts the file over. Log lines name the file, never an address.
//
// Any host will do: the request (address and headers) comes from whoever knows the service.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/progress.h"
#include "transfer/http_client.h"

namespace ov {

// The longest a download may go without a new byte before it gives up, across all its retries.
// A download that keeps receiving bytes is never cut by the clock, however long it takes.
inline constexpr std::chrono::seconds kDownloadLimit{600};
// The longest wait for a byte within one request before it counts as a cut connection.
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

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

// Sees every byte of a downloaded file exactly once, in order from the first: the part of a
// resumed download already on disk is fed before the bytes that follow it. When the download has
// to start over from its first byte, reset() comes first. Streaming digests hang here.
class ByteObserver {
  public:
    virtual ~ByteObserver() = default;
    virtual Error observe(const char* data, size_t n) = 0;
    virtual void reset() = 0;
};

// How far a file has come. Carried across attempts, and across runs through a part's record.
struct FetchState {
    int64_t have = 0;       // bytes on disk, all of them already seen by the observers
    int64_t total = -1;     // the whole file's size once an answer told it
    std::string validator;  // the serving host's ETag (strong), else its Last-Modified
};

struct FetchJob {
    HttpRequest request;  // where the file comes from, with every header it needs
    std::string name;     // the file's name, for log lines
    int fd = -1;          // the destination, open for reading and writing; not owned
    std::string path;     // for error texts
    std::vector<ByteObserver*> observers;
    ProgressFunc progress;
    DownloadPolicy policy;
    // A digest will prove the whole file, so the rest may be asked for even without a validator.
    bool provenLater = false;
    // Called once per answer that is about to write, with the state it writes from; an error
    // ends the fetch. Where a part is kept across runs, this is when its record is saved.
    std::function<Error(const FetchState&)> onAnswer;
};

// Fetches the rest of job's file into job.fd from st.have on; st follows every byte written.
// Fails with the last attempt's error once the retries are used up, with "gave up after <limit>
// without progress: <last error>" once the policy's limit passes without a new byte, and at once
// for answers that no retry would change (a 4xx other than 408 and 429, a range answer that does
// not continue the file, a local write failure).
Error fetchResumable(const FetchJob& job, FetchState& st);

// --- One file over several connections ---------------------------------------------------
// A large file from a host that serves ranges of it under a validator comes faster over a few
// connections at once (hosts shape each connection, and one TCP stream gets a fraction of a long
// or lossy line). The file is cut into consecutive slices, each fetched on a connection of its
// own into its place in the file; every request carries If-Range, so slices of two versions of
// the file are never stitched together.

// Below this, one connection is as fast and costs fewer requests.
inline constexpr int64_t kManyConnectionsFrom = 16 << 20;
inline constexpr int kMostConnections = 4;

// The slice [start, end) of a file, of which the first have bytes are on disk.
struct RangeProgress {
    int64_t start = 0, end = 0, have = 0;
    bool operator==(const RangeProgress&) const = default;
};

struct RangesState {
    int64_t total = -1;
    std::string validator;
    std::vector<RangeProgress> ranges;  // in order, together covering [0, total)
    // Set when an answer came whole: the host no longer serves ranges of this version of the
    // file, so the slices on disk cannot be continued.
    bool changed = false;
    int64_t have() const;
};

// Cuts [0, total) into up to kMostConnections slices of nearly equal size.
std::vector<RangeProgress> splitRanges(int64_t total);

// Asks for the file's first byte to learn whether the host serves ranges under a validator and
// how long the file is. Only an answer that does, for a file of at least kManyConnectionsFrom
// bytes, gives slices; anything else (an error included) gives none, and the file is best
// fetched on one connection.
RangesState probeRanges(const FetchJob& job);

// Fetches every missing byte of st's slices into job.fd at once, each slice retried on its own
// as job.policy says. The observers see every byte once, in order, read back from the file as
// the contiguous front grows; on entry they must have seen nothing. save is called with the
// state now and then while bytes arrive and once at the end, success or not, with what is on
// disk at that moment (never more). A failing slice stops the others.
Error fetchRanges(const FetchJob& job, RangesState& st,
                  const std::function<Error(const RangesState&)>& save);

// One try of a transfer, as the retry loop sees it.
struct TransferAttempt {
    Error err;                // none: the transfer is complete
    bool retry = false;       // another try could help
    int64_t retryAfter = -1;  // seconds the server asked to wait; -1: none
};

// The retry loop of fetchResumable, for any transfer that can go on where it broke off (see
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

}  // namespace ov
