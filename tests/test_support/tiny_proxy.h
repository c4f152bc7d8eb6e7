// A small HTTP proxy on 127.0.0.1 for tests: it forwards requests in absolute form
// ("GET http://host:port/path"), tunnels CONNECT for https, and records each request line it
// got. Asked to, it answers everything with 407 Proxy Authentication Required instead, as a proxy
// that wants a user name and password does.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/local_server.h"

namespace ov::testing {

// Listens on a loopback port the kernel picks and serves each accepted connection on a thread of
// its own. acceptLoop starts a worker, which runs serve: it reads one request head, records its
// first line, then either refuses with 407 or connects to the target and relays bytes until one
// side closes. The waits in readHead and relay wake every 100 ms to check stopping_, which lets
// the destructor join the workers. mu_ guards the two lists that the acceptor, the workers and the
// test share.
class TinyProxy {
  public:
    enum class Mode { Forward, AskForPassword };

    explicit TinyProxy(Mode mode = Mode::Forward) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) serverDidNotStart(std::string("socket: ") + std::strerror(errno));
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in addr is still 0, so bind picks a free one and getsockname writes it back
        // into addr.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 32) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            // Copied before close, which may overwrite errno.
            const std::string why = std::strerror(errno);
            ::close(fd_);
            serverDidNotStart("proxy: listen on 127.0.0.1: " + why);
        }
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~TinyProxy() {
        // Set before shutdown wakes the blocked accept, so that acceptLoop finds it true and
        // returns.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        // Joined before fd_ is closed, so accept never runs on a descriptor number that has been
        // reused. After this no new worker can appear.
        acceptor_.join();
        ::close(fd_);
        // The workers are moved out and joined without the lock: one that has still to record its
        // request needs mu_, and joining it with mu_ held would deadlock.
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(mu_);
            workers.swap(workers_);
        }
        for (std::thread& t : workers) t.join();
    }
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    int port() const { return port_; }
    // The request lines seen so far ("GET http://127.0.0.1:5000/x HTTP/1.1", "CONNECT ...").
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }
    // Counts request lines, not occurrences: a line that holds needle twice adds one.
    int countContaining(const std::string& needle) const {
        int n = 0;
        for (const std::string& r : requests()) n += r.find(needle) != std::string::npos;
        return n;
    }

  private:
    void acceptLoop() {
        while (!stopping_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                // An interrupted call or a client that gave up before being accepted is no reason
                // to stop; other errors end the loop.
                if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
                continue;
            }
            std::lock_guard<std::mutex> lock(mu_);
            workers_.emplace_back([this, c] {
                serve(c);
                ::close(c);
            });
        }
    }

    // Reads up to the end of the request's head; false when the client went away first.
    bool readHead(int c, std::string* head) {
        char ch;
        // A head that reaches 64 KiB without its blank line also gives false, and serve then drops
        // the connection unanswered.
        while (head->size() < 64 * 1024) {
            if (!waitReadable(c)) return false;
            // One byte at a time, so nothing after the blank line is consumed: a request body
            // stays in the socket for relay to pass on.
            if (::recv(c, &ch, 1, 0) != 1) return false;
            head->push_back(ch);
            if (head->size() >= 4 && head->compare(head->size() - 4, 4, "\r\n\r\n") == 0)
                return true;
        }
        return false;
    }

    // Waits until fd can be read or the proxy is stopping.
    bool waitReadable(int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!stopping_) {
            int n = ::poll(&p, 1, 100);
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
        return false;
    }

    // Tries each resolved address in turn, so a name that gives ::1 first still reaches a server
    // listening only on 127.0.0.1. Returns a connected socket the caller must close, or -1.
    static int connectTo(const std::string& host, const std::string& port) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
        int s = -1;
        for (addrinfo* a = found; a != nullptr && s < 0; a = a->ai_next) {
            s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (s >= 0 && ::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(s);
                s = -1;
            }
        }
        ::freeaddrinfo(found);
        return s;
    }

    // Splits "host:port" (the host may be a bracketed IPv6 literal).
    static bool splitHostPort(const std::string& hp, std::string* host, std::string* port) {
        // The last colon, since an IPv6 literal has its own: "[::1]:443" gives "[::1]" and "443",
        // and the brackets are then cut off to leave "::1".
        size_t colon = hp.rfind(':');
        if (colon == std::string::npos) return false;
        *host = hp.substr(0, colon);
        *port = hp.substr(colon + 1);
        if (host->size() > 2 && host->front() == '[') *host = host->substr(1, host->size() - 2);
        return !host->empty() && !port->empty();
    }

    // Copies bytes both ways until either side closes.
    void relay(int a, int b) {
        char buf[16384];
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        while (!stopping_) {
            int n = ::poll(p, 2, 100);
            if (n < 0 && errno != EINTR) return;
            for (int i = 0; i < 2; ++i) {
                // A hangup or error also leads to recv, which hands over what is still buffered
                // before it reports the end.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t got = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (got <= 0) return;
                RawServer::sendAll(p[1 - i].fd, std::string(buf, size_t(got)));
            }
        }
    }

    void serve(int c) {
        std::string head;
        if (!readHead(c, &head)) return;
        const std::string line = head.substr(0, head.find("\r\n"));
        {
            // Recorded before any answer is sent, so a test that has its answer also finds the
            // line. The lock ends here, not after the relay, which may last long.
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(line);
        }
        if (mode_ == Mode::AskForPassword) {
            RawServer::sendAll(c,
                               "HTTP/1.1 407 Proxy Authentication Required\r\n"
                               "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const size_t sp1 = line.find(' ');
        const size_t sp2 = line.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return;
        const std::string method = line.substr(0, sp1);
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string host, port;
        if (method == "CONNECT") {
            if (!splitHostPort(target, &host, &port)) return;
            int up = connectTo(host, port);
            if (up < 0) {
                RawServer::sendAll(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            // Sent only once the upstream connection stands; from here the bytes are the client's
            // own, such as a TLS handshake, and pass unread.
            RawServer::sendAll(c, "HTTP/1.1 200 Connection established\r\n\r\n");
            relay(c, up);
            ::close(up);
            return;
        }
        // "http://host:port/path": the request goes on in origin form, one per connection.
        const std::string scheme = "http://";
        if (target.compare(0, scheme.size(), scheme) != 0) return;
        const size_t slash = target.find('/', scheme.size());
        const std::string hostPort = target.substr(
            scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
        const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
        if (!splitHostPort(hostPort, &host, &port)) {
            host = hostPort;
            port = "80";
        }
        int up = connectTo(host, port);
        if (up < 0) {
            RawServer::sendAll(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // substr(sp2) keeps the leading space and the version, giving "GET /x HTTP/1.1".
        std::string out = method + " " + path + line.substr(sp2) + "\r\n";
        size_t pos = line.size() + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            std::string field = head.substr(pos, end - pos);
            pos = end + 2;
            if (field.empty()) break;
            std::string name = field.substr(0, field.find(':'));
            for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            // These headers concern only the client's connection to the proxy. The "Connection:
            // close" added below replaces them: the server closes after its answer, which ends the
            // relay.
            if (name == "connection" || name == "proxy-connection" || name == "keep-alive")
                continue;
            out += field + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        RawServer::sendAll(up, out);
        relay(c, up);
        ::close(up);
    }

    Mode mode_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    std::vector<std::thread> workers_;   // guarded by mu_
    std::vector<std::string> requests_;  // guarded by mu_
};

}  // namespace ov::testing
