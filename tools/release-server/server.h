// The release server as an object, so tests can run it inside their own process and the
// command-line program is a thin shell around it. Binds 127.0.0.1 only.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ov::relserver {

struct ContentCounters;  // routes.h

// Ways an answer can go wrong, for trying how a client copes (see ServerOptions::faultFor).
enum class Fault {
    None,
    DropMidBody,   // 200 announcing a length, half the body, then the connection is closed
    StallMidBody,  // as DropMidBody, but the connection stays silent until releaseStalls()
    RedirectLoop,  // 302 back to the same address, every time
    WrongShape,    // 200 with JSON of the wrong shape ("tag_name" a number, "assets" an object)
};

// One request as it arrived: enough to check where a header went, without keeping its value.
struct SeenRequest {
    std::string path;
    std::string host;  // the Host header
    bool authorization = false;
    std::string range;        // the Range header, "" when absent
    std::string ifRange;      // the If-Range header, "" when absent
    std::string ifNoneMatch;  // the If-None-Match header, "" when absent
};

// Faults on asset content (the file bodies, not the release JSON), for trying how a downloader
// copes with a bad connection. Content requests are numbered in order of arrival from 1, over
// every asset of the server.
struct DownloadFaults {
    int64_t cutAfterBytes = -1;   // >= 0: close the connection after this many body bytes...
    int cutRequests = 0;          // ...in each of the first this many content requests
    bool ignoreRange = false;     // answer every content request whole with 200, Range or not
    bool changeETag = false;      // a different ETag on every answer, so If-Range never matches
    int unavailableRequests = 0;  // the first this many content requests are answered 503...
    int retryAfterSeconds = -1;   // ...with this Retry-After (none when negative)
    // >= 0: every content answer that reaches this byte of the file closes the connection there,
    // as a line that always breaks at the same place (an answer starting past it sends nothing).
    int64_t cutAtByte = -1;
    // >= 0: content answers that reach this byte of the file go silent there until
    // releaseStalls(), which closes their connections; answers after that are whole.
    int64_t stallAtByte = -1;
    // >= 0: range answers (206) that carry this byte of the file carry it altered, as a host
    // that serves damaged bytes; whole answers (200) carry it as it is. With
    // damagedRangeAnswers > 0, only that many such answers, the first ones.
    int64_t damageByteInRanges = -1;
    int damagedRangeAnswers = 0;
    // With damageByteInRanges: only answers for the asset of this name ("": any asset).
    std::string damageAsset;
    // Range requests for the asset of this name are answered whole with 200, as one host (or
    // one node of it) that ignores ranges; with ignoredRangeAnswers > 0, only the first that many.
    std::string ignoreRangeOf;
    int ignoredRangeAnswers = 0;
    // > 0: each TCP connection carries content at most this many bytes a second, across every
    // answer it carries, as hosts that shape every connection do. Each connection has its own
    // allowance, so others are not slowed.
    int64_t ratePerConnection = 0;
    // > 0: all connections together carry content at most this many bytes a second, as one line
    // of that speed does.
    int64_t rateTotal = 0;
};

struct ServerOptions {
    std::string dir;             // folder of releases (layout in release_store.h)
    std::string token;           // empty: the repositories are public
    int port = 0;                // 0: any free port
    bool printRequests = false;  // also write each request log line to standard output
    // Consulted before every request with its path: a status other than 0 is answered instead
    // of the normal answer, for trying how a client copes with a failing service.
    std::function<int(const std::string& path)> failWith;
    // Consulted next, the same way: a fault other than None replaces the normal answer.
    std::function<Fault(const std::string& path)> faultFor;
    DownloadFaults downloadFaults;
    // >= 0: an hourly allowance of API requests ("/repos/...") for each client address, as the
    // real service gives a network without a token. Every API request uses one, a conditional
    // one answered 304 too; each API answer tells what is left in "X-RateLimit-*" headers
    // ("-Reset" in epoch seconds, an hour after the window's first request). Once it is used
    // up, API requests are refused with 403 and the service's JSON message until the reset.
    // The web addresses (the latest release's page, asset downloads) are never counted.
    int apiRequestsPerHour = -1;
    // Write a line to standard error each time the number of content answers under way
    // changes ("release-server: downloads at once: <n>").
    bool printConcurrency = false;
};

class ReleaseServer {
  public:
    explicit ReleaseServer(ServerOptions opts);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    // Binds the listening socket; port() is valid afterwards.
    Error bind();
    // Serves on the calling thread until stop(); false when the accept loop failed.
    bool serve();
    // bind() and serve() on a thread of its own; returns once requests are being answered.
    Error start();
    // Safe from any thread, also before serve() begins. Releases stalled answers first.
    void stop();

    // How many answers (StallMidBody, or content answers at stallAtByte) are now silent.
    int stalledBodies() const;
    // Ends every stalled answer, and any later one at once (its connection is closed, as a
    // dropped one).
    void releaseStalls();

    int port() const { return port_; }
    // The root address to give the launcher ("http://127.0.0.1:<port>").
    std::string apiRoot() const;

    // "GET <path> <status>" for every answered request, in order. An answer is in it before its
    // first byte goes out, so once a client has an answer, so has the log. The Authorization
    // header is never part of it.
    std::vector<std::string> requestLog() const;
    // How many answered requests had a path ending in pathSuffix and this status.
    int countRequests(const std::string& pathSuffix, int status) const;
    // Every request in order of arrival, answered or not yet.
    std::vector<SeenRequest> requestsSeen() const;
    // Asset content requests so far, and the body bytes sent for them (cut answers included).
    int contentRequests() const;
    int64_t contentBytesSent() const;
    // Body bytes sent so far of each asset that was asked for, by file name.
    std::map<std::string, int64_t> bytesPerAsset() const;
    // The most content answers that were sending their bodies at the same time so far.
    int mostContentAtOnce() const;

  private:
    ServerOptions opts_;
    std::unique_ptr<httplib::Server> server_;
    std::shared_ptr<ContentCounters> counters_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex logMu_;
    std::vector<std::string> log_;
    struct Entry {
        std::string path;
        int status;
    };
    std::vector<Entry> entries_;
    std::vector<SeenRequest> seen_;

    void answerFault(Fault fault, const std::string& path, httplib::Response& res);
    // Keeps the calling answer silent until releaseStalls() (or a time-out); false when stalls
    // were already released and the answer may go on.
    bool stallHere();
    // Whether req is an API request under an hourly allowance.
    bool limitsAPI(const httplib::Request& req) const;
    // Uses one request of the client's allowance; false when it is used up.
    bool takeAllowance(const std::string& client);
    struct Allowance {
        int used = 0;
        long long reset = 0;  // epoch seconds; 0: no window yet
    };
    mutable std::mutex stallMu_;
    std::condition_variable stallCv_;
    int stalled_ = 0;
    std::map<std::string, Allowance> allowances_;  // by client address, under logMu_
    bool stallsReleased_ = false;
};

}  // namespace ov::relserver
