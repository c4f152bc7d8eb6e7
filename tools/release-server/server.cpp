#include "server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "core/strings.h"
#include "core/try.h"
#include "routes.h"

namespace ov::relserver {
namespace {

constexpr const char* kBindHost = "127.0.0.1";
// A faulty body announces this length and sends half of it.
constexpr size_t kFaultBodyBytes = 256 * 1024;
// How long an hourly allowance lasts from its window's first request.
constexpr long long kAllowanceWindowSeconds = 3600;
// A stalled answer gives up by itself after this long, so a forgotten stall cannot hang a test.
constexpr auto kStallLimit = std::chrono::seconds(120);

std::string randomKey() {
    std::random_device rd;
    std::string key;
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 24; ++i) key += hex[rd() & 15];
    return key;
}

}  // namespace

ReleaseServer::ReleaseServer(ServerOptions opts)
    : opts_(std::move(opts)),
      server_(std::make_unique<httplib::Server>()),
      counters_(std::make_shared<ContentCounters>()) {
    counters_->printChanges = opts_.printConcurrency;
    if (opts_.downloadFaults.ratePerConnection > 0 || opts_.downloadFaults.rateTotal > 0) {
        counters_->shaping = std::make_shared<LineShaping>(opts_.downloadFaults.ratePerConnection,
                                                           opts_.downloadFaults.rateTotal);
    }
    // Paced answers hold their thread while they wait; enough threads that several shaped
    // downloads never queue behind each other or behind the release JSON.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
}

ReleaseServer::~ReleaseServer() {
    stop();
    if (thread_.joinable()) thread_.join();
}

Error ReleaseServer::bind() {
    if (opts_.port == 0) {
        port_ = server_->bind_to_any_port(kBindHost);
        if (port_ <= 0) return errorf("cannot listen on %s", kBindHost);
    } else {
        if (!server_->bind_to_port(kBindHost, opts_.port)) {
            return errorf("cannot listen on %s:%d", kBindHost, opts_.port);
        }
        port_ = opts_.port;
    }

    auto ctx = std::make_shared<Context>(Context{
        ReleaseStore(opts_.dir),
        opts_.token,
        apiRoot(),
        "http://localhost:" + std::to_string(port_),
        randomKey(),
        opts_.downloadFaults,
        counters_,
        [this] { return stallHere(); },
    });
    registerRoutes(*server_, ctx);
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(logMu_);
            seen_.push_back({req.path, req.get_header_value("Host"),
                             req.has_header("Authorization"), req.get_header_value("Range"),
                             req.get_header_value("If-Range"),
                             req.get_header_value("If-None-Match")});
        }
        // httplib answers a Range by itself, keeping whatever status the handler set and
        // ignoring If-Range. Content answers decide about ranges on their own (routes.cpp), so
        // its parsed ranges are dropped. The request object is httplib's own, not const.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (limitsAPI(req) && !takeAllowance(req.remote_addr)) {
            res.status = 403;
            res.set_content(
                "{\"message\": \"API rate limit exceeded for " + req.remote_addr +
                    ". (But here's the good news: Authenticated requests get a higher rate "
                    "limit. Check out the documentation for more details.)\", "
                    "\"documentation_url\": "
                    "\"https://docs.github.com/rest/overview/rate-limits-for-the-rest-api\"}\n",
                "application/json; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (int status = opts_.failWith ? opts_.failWith(req.path) : 0) {
            res.status = status;
            res.set_content("{\"message\": \"injected failure\"}\n", "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        Fault fault = opts_.faultFor ? opts_.faultFor(req.path) : Fault::None;
        if (fault == Fault::None) return httplib::Server::HandlerResponse::Unhandled;
        answerFault(fault, req.path, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Runs once an answer is decided, before any of it is sent. The answer goes into the request
    // log here and not once it has been sent: a client has its answer only after this, so
    // whoever asks the log after the client is done finds it there. (httplib's logger runs after
    // the body, by when the client may have moved on and been asked first.) Every API answer,
    // the refusal included, tells the client where its allowance stands.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string line = req.method + " " + req.path + " " + std::to_string(res.status);
        {
            std::lock_guard<std::mutex> lock(logMu_);
            log_.push_back(line);
            entries_.push_back({req.path, res.status});
        }
        if (opts_.printRequests) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        if (!limitsAPI(req)) return;
        Allowance left;
        {
            std::lock_guard<std::mutex> lock(logMu_);
            left = allowances_[req.remote_addr];
        }
        const int limit = opts_.apiRequestsPerHour;
        res.set_header("X-RateLimit-Limit", std::to_string(limit));
        res.set_header("X-RateLimit-Remaining", std::to_string(std::max(0, limit - left.used)));
        res.set_header("X-RateLimit-Reset", std::to_string(left.reset));
        res.set_header("X-RateLimit-Used", std::to_string(left.used));
        res.set_header("X-RateLimit-Resource", "core");
    });
    return {};
}

bool ReleaseServer::takeAllowance(const std::string& client) {
    const long long now = static_cast<long long>(std::time(nullptr));
    std::lock_guard<std::mutex> lock(logMu_);
    Allowance& a = allowances_[client];
    // The window opens with the client's first request of it and lasts an hour.
    if (a.reset == 0 || now >= a.reset) a = {0, now + kAllowanceWindowSeconds};
    if (a.used >= opts_.apiRequestsPerHour) return false;
    ++a.used;
    return true;
}

bool ReleaseServer::limitsAPI(const httplib::Request& req) const {
    return opts_.apiRequestsPerHour >= 0 && hasPrefix(req.path, "/repos/");
}

bool ReleaseServer::serve() { return server_->listen_after_bind(); }

Error ReleaseServer::start() {
    TRY(bind());
    thread_ = std::thread([this] { serve(); });
    // httplib has no readiness signal; is_running turns true once the accept loop runs.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!server_->is_running()) return Error("release server did not start");
    return {};
}

void ReleaseServer::answerFault(Fault fault, const std::string& path, httplib::Response& res) {
    switch (fault) {
        case Fault::None:
            break;
        case Fault::RedirectLoop:
            res.set_redirect(path, 302);
            break;
        case Fault::WrongShape:
            res.status = 200;
            res.set_content("{\"tag_name\": 12, \"name\": [\"x\"], \"assets\": {}}\n",
                            "application/json");
            break;
        case Fault::DropMidBody:
        case Fault::StallMidBody:
            res.status = 200;
            res.set_content_provider(
                kFaultBodyBytes, "application/octet-stream",
                [this, fault](size_t offset, size_t length, httplib::DataSink& sink) {
                    const size_t half = kFaultBodyBytes / 2;
                    if (offset < half) {
                        std::string chunk(std::min(length, half - offset), 'x');
                        return sink.write(chunk.data(), chunk.size());
                    }
                    if (fault == Fault::StallMidBody) stallHere();
                    return false;  // closes the connection with the body incomplete
                });
            break;
    }
}

bool ReleaseServer::stallHere() {
    std::unique_lock<std::mutex> lock(stallMu_);
    if (stallsReleased_) return false;
    ++stalled_;
    stallCv_.wait_for(lock, kStallLimit, [this] { return stallsReleased_; });
    --stalled_;
    return true;
}

int ReleaseServer::stalledBodies() const {
    std::lock_guard<std::mutex> lock(stallMu_);
    return stalled_;
}

void ReleaseServer::releaseStalls() {
    {
        std::lock_guard<std::mutex> lock(stallMu_);
        stallsReleased_ = true;
    }
    stallCv_.notify_all();
}

void ReleaseServer::stop() {
    releaseStalls();
    server_->stop();
}

std::string ReleaseServer::apiRoot() const {
    return std::string("http://") + kBindHost + ":" + std::to_string(port_);
}

std::vector<std::string> ReleaseServer::requestLog() const {
    std::lock_guard<std::mutex> lock(logMu_);
    return log_;
}

std::vector<SeenRequest> ReleaseServer::requestsSeen() const {
    std::lock_guard<std::mutex> lock(logMu_);
    return seen_;
}

int ReleaseServer::contentRequests() const { return counters_->requests; }
int64_t ReleaseServer::contentBytesSent() const { return counters_->bodyBytes; }
std::map<std::string, int64_t> ReleaseServer::bytesPerAsset() const {
    std::lock_guard<std::mutex> lock(counters_->perAssetMu);
    return counters_->bytesPerAsset;
}
int ReleaseServer::mostContentAtOnce() const { return counters_->mostActive; }

int ReleaseServer::countRequests(const std::string& pathSuffix, int status) const {
    std::lock_guard<std::mutex> lock(logMu_);
    int n = 0;
    for (const Entry& e : entries_) {
        if (e.status == status && hasSuffix(e.path, pathSuffix)) ++n;
    }
    return n;
}

}  // namespace ov::relserver
