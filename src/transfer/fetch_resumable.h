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
#include "transfer/range_request.h"

namespace ov {

// One link of the chain a downloaded file's bytes pass through: sees every byte exactly once, in
// order from the first (the part of a resumed download already on disk is fed before the bytes
// that follow it). When the download has to start over from its first byte, reset() comes
// first. Digests, archive checks and a body collected in memory are links of this chain; the
// file on disk and the progress count come after them.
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
    int fd = -1;          // the destination, open for reading and writing; not owned; -1: the
                          // observers are the destination (a small body kept in memory)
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

// Fetches the rest of job's file into job.fd from st.have on, through fetchByteRange: each byte
// goes to the observers, then the file, then progress; st follows every byte written. An answer
// with the whole file starts the file over. Fails as fetchByteRange does.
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
std::vector<RangeProgress> splitIntoSlices(int64_t total);

// Asks for the file's first byte to learn whether the host serves ranges under a validator and
// how long the file is. Only an answer that does, for a file of at least kManyConnectionsFrom
// bytes, gives slices; anything else (an error included) gives none, and the file is best
// fetched on one connection.
RangesState probeSlices(const FetchJob& job);

// Fetches every missing byte of st's slices into job.fd at once, one connection of the pool
// (runOnConnections) per slice, each slice retried on its own as job.policy says. The observers see
// every byte once, in order, read back from the file as the contiguous front grows; on entry they
// must have seen nothing. save is called with the state now and then while bytes arrive and once at
// the end, success or not, with what is on disk at that moment (never more). A failing slice stops
// the others.
Error fetchSlices(const FetchJob& job, RangesState& st,
                  const std::function<Error(const RangesState&)>& save);

}  // namespace ov
