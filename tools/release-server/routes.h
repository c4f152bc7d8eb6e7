// The requests the release server answers, as one table. Each route names its address pattern
// and whether it is part of the repository's API (guarded by the token when the server has one)
// or the open download address that redirects point to. To add behaviour, add a row and a
// handler; the guard and the error bodies are shared.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "release_store.h"
#include "server.h"

namespace ov::relserver {

class LineShaping;

// Shared by every content answer of one server.
struct ContentCounters {
    std::atomic<int> requests{0};
    std::atomic<int64_t> bodyBytes{0};
    std::atomic<int> damagedAnswers{0};
    std::atomic<int> ignoredRangeAnswers{0};
    std::atomic<int> active{0};  // content answers whose body is under way
    std::atomic<int> mostActive{0};
    bool printChanges = false;  // a line on standard error whenever active changes
    std::mutex perAssetMu;
    std::map<std::string, int64_t> bytesPerAsset;  // body bytes sent of each asset, by name
    std::shared_ptr<LineShaping> shaping;
};

// Paces bytes to a rate with a token bucket: nothing saved up at first (a new connection has no
// credit on a shaped line), at most a tenth of a second's worth saved up while idle, and no
// faster than the rate on average. Several threads may take from one pacer (a line shared by
// every connection); each waits for its own bytes only.
class RatePacer {
  public:
    explicit RatePacer(int64_t bytesPerSecond);
    // Waits until n more bytes may be sent.
    void take(size_t n);
    // When bytes were last taken.
    std::chrono::steady_clock::time_point lastUse() const;

  private:
    mutable std::mutex mu_;
    double rate_, burst_, tokens_;
    std::chrono::steady_clock::time_point last_;
};

// The pacers of a server's shaping: one per TCP connection, kept across every answer that the
// connection carries so that many short answers cannot each start afresh, and one for the whole
// line.
class LineShaping {
  public:
    LineShaping(int64_t perConnection, int64_t total);
    // The pacer of the connection from this peer address and port; null when connections are
    // not shaped. A port that comes back after its connection ended continues its pacer, which
    // only ever slows it.
    std::shared_ptr<RatePacer> connection(const std::string& addr, int port);
    // The pacer of the whole line; null when it is not shaped.
    const std::shared_ptr<RatePacer>& total() const { return total_; }

  private:
    int64_t perConnection_;
    std::shared_ptr<RatePacer> total_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<RatePacer>> connections_;
};

struct Context {
    ReleaseStore store;
    std::string token;         // empty: a public repository
    std::string apiBase;       // "http://127.0.0.1:<port>"
    std::string downloadBase;  // the same port under another host name: "http://localhost:<port>"
    std::string downloadKey;   // random per run; stands in for a signed download address
    DownloadFaults faults;
    std::shared_ptr<ContentCounters> counters;
    // Keeps an answer silent until the server's stalls are released (ReleaseServer::stallHere).
    std::function<bool()> stall;
};

enum class Access {
    Repository,  // needs "Authorization: Bearer <token>" when the server has a token
    Download,    // open, but refuses any Authorization header, as storage services do
};

using RouteHandler = void (*)(const Context&, const httplib::Request&, httplib::Response&);

struct Route {
    const char* name;
    const char* pattern;  // regular expression over the decoded path
    Access access;
    RouteHandler handle;
};

const std::vector<Route>& routeTable();

// Registers every route of the table plus the shared not-found answer.
void registerRoutes(httplib::Server& server, std::shared_ptr<const Context> ctx);

// Percent-encodes one path element for use in an address.
std::string escapeElement(const std::string& s);

// Whether an If-None-Match value names etag: "*", or one of a comma-separated list of tags,
// compared without their weak-validator prefix "W/" as the weak comparison does.
bool ifNoneMatchHits(const std::string& header, const std::string& etag);

// What a Range header asks of a body of size bytes: the whole body (no header, several ranges,
// another unit), one satisfiable range [first, last], or a range that starts past the end.
struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    int64_t first = 0, last = 0;
};
ByteRange parseByteRange(const std::string& header, int64_t size);

}  // namespace ov::relserver
