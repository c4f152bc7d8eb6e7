// Test servers on loopback and small helpers for the release client's tests.
//
// LocalServer: cpp-httplib (HTTP or HTTPS) on 127.0.0.1 and a free port; "localhost" on the same
// port counts as another host for redirect tests. RawServer: a bare socket server that answers
// every connection with canned bytes, for answers httplib will not produce (no reason phrase, a
// body cut short, a stall).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/temp_file.h"
#include "release/http_client.h"

namespace ov::testing {

// The log's standard-output side goes to a file while the object lives.
class LogCapture {
  public:
    explicit LogCapture(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        resetLogForTesting(fd_);
    }
    ~LogCapture() {
        resetLogForTesting(STDOUT_FILENO);
        ::close(fd_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const { return readFile(path_).value(); }

  private:
    std::string path_;
    int fd_;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The client's extra trusted roots for the life of the object; none afterwards.
class ScopedTrust {
  public:
    explicit ScopedTrust(HttpTrust trust) { setHttpTrust(std::move(trust)); }
    ~ScopedTrust() { setHttpTrust({}); }
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;
};

// Temporary files go to dir for the life of the object; to /tmp afterwards.
class ScopedTempFolder {
  public:
    explicit ScopedTempFolder(std::string dir) { setTempFolder(std::move(dir)); }
    ~ScopedTempFolder() { setTempFolder(""); }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;
};

// The proxy variables libcurl reads; tests talk to loopback directly.
inline void clearProxyEnv() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"}) {
        ::unsetenv(v);
    }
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

    httplib::Server& http() { return *server_; }

    // Starts listening; records every request before it is handled, so a test that has its
    // answer also finds it recorded.
    void start() {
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
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    std::vector<SeenRequest> seen() {
        std::lock_guard<std::mutex> lock(mu_);
        return seen_;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<SeenRequest> seen_;
};

// Answers each connection by reading the request head and then calling answer(fd, head).
class RawServer {
  public:
    using Answer = std::function<void(int fd, const std::string& head)>;
    explicit RawServer(Answer answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~RawServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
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

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl command into dir.
// Returns false when openssl failed.
inline bool makeSelfSignedCert(const std::string& dir, std::string* cert, std::string* key) {
    *cert = dir + "/cert.pem";
    *key = dir + "/key.pem";
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
        *key + "' -out '" + *cert + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && pathExists(*cert) && pathExists(*key);
}

}  // namespace ov::testing
