// Test servers on loopback, for every test that talks HTTP to something of its own.
//
// LocalServer: cpp-httplib (HTTP or HTTPS) on 127.0.0.1 and a free port, on a thread of its own;
// it records every request it sees. "localhost" on the same port counts as another host for
// redirect tests. RawServer: a bare socket server that answers every connection with bytes the
// test writes, for answers httplib will not produce (no reason phrase, a body cut short, a stall).
//
// A server that cannot start fails the test where it was started, with the reason: a test must
// never go on against a server that is not there and report something else.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov::testing {

// Ends the test that started the server. GoogleTest reports the exception, with this text, as
// the test's failure, and nothing more of the test runs against the missing server.
[[noreturn]] inline void serverDidNotStart(const std::string& why) {
    throw std::runtime_error("test server did not start: " + why);
}

// One request as the server saw it.
struct SeenRequest {
    std::string host;  // the Host header
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string get(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

class LocalServer {
  public:
    LocalServer() : server_(std::make_unique<httplib::Server>()) {}
    LocalServer(const std::string& certPath, const std::string& keyPath)
        : server_(std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str())),
          tls_(true) {}
    ~LocalServer() { stop(); }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Routes go here before start.
    httplib::Server& http() { return *server_; }

    // Binds a free port and listens; returns once the server takes connections. Records every
    // request before it is handled, so a test that has its answer also finds it recorded.
    void start() {
        if (!server_->is_valid()) serverDidNotStart("the server could not be set up (TLS files?)");
        server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard<std::mutex> lock(mu_);
            SeenRequest seen;
            seen.host = req.get_header_value("Host");
            seen.path = req.path;
            for (const auto& [k, v] : req.headers) seen.headers.emplace(k, v);
            seen_.push_back(std::move(seen));
            return httplib::Server::HandlerResponse::Unhandled;
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) serverDidNotStart("no port to bind on 127.0.0.1");
        thread_ = std::thread([this] {
            server_->listen_after_bind();
            ended_ = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!server_->is_running()) {
            if (ended_ || std::chrono::steady_clock::now() > deadline) {
                stop();
                serverDidNotStart("port " + std::to_string(port_) + " bound but not listening");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string base(const std::string& host = "127.0.0.1") const {
        return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
    }
    std::string url(const std::string& path) const { return base() + path; }
    std::vector<SeenRequest> seen() {
        std::lock_guard<std::mutex> lock(mu_);
        return seen_;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::atomic<bool> ended_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<SeenRequest> seen_;
};

// Answers each connection by reading the request head and then calling answer(fd, head).
class RawServer {
  public:
    using Answer = std::function<void(int fd, const std::string& head)>;
    explicit RawServer(Answer answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) serverDidNotStart(std::string("socket: ") + std::strerror(errno));
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            const std::string why = std::strerror(errno);
            ::close(fd_);
            serverDidNotStart("listen on 127.0.0.1: " + why);
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~RawServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    static void sendAll(int fd, const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

  private:
    void loop() {
        while (!stopping_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            answer_(c, head);
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    }

    Answer answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ov::testing
