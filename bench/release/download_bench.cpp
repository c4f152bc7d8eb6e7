// Download benchmark helper, driven by bench/release/run.sh.
//
//   download_bench serve <file>      serves <file> for every GET on 127.0.0.1 (sendfile, with a
//                                     Content-Length); prints the port, then runs until killed
//   download_bench get <url> <out>   fetches url into <out> the way the launcher fetches a whole
//                                     asset (fetchResumable: the retried range engine, with a
//                                     progress callback), then
//                                     prints "bytes seconds idle_rss_kib peak_rss_kib"
//
// The server is its own process so that the client's memory figures are the client's alone.
// "idle" is the client's resident size before the download starts; "peak" is the high-water mark
// during the download, after the mark was reset (Linux /proc/self/clear_refs).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "transfer/fetch_resumable.h"

namespace {

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    }
    return -1;
}

bool sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t k = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (k <= 0) return false;
        off += static_cast<size_t>(k);
    }
    return true;
}

int serve(const char* path) {
    int file = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file < 0 || ::fstat(file, &st) != 0) {
        std::perror(path);
        return 1;
    }
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 8) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    for (;;) {
        int c = ::accept(ls, nullptr, nullptr);
        if (c < 0) continue;
        // One request per connection: read the head, answer, close.
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            ssize_t k = ::recv(c, buf, sizeof buf, 0);
            if (k <= 0) break;
            head.append(buf, static_cast<size_t>(k));
        }
        if (head.rfind("GET ", 0) == 0) {
            std::string hdr =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
            if (sendAll(c, hdr)) {
                off_t off = 0;
                while (off < st.st_size) {
                    ssize_t k = ::sendfile(c, file, &off, static_cast<size_t>(st.st_size - off));
                    if (k <= 0) break;
                }
            }
        }
        ::shutdown(c, SHUT_WR);
        ::close(c);
    }
}

int get(const std::string& url, const std::string& out) {
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(out.c_str());
        return 1;
    }
    long idle = statusKiB("VmRSS");
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // resets VmHWM to the current size
    }
    int64_t last = 0;
    ov::FetchJob job;
    job.name = out;
    job.fd = fd;
    job.path = out;
    job.progress = [&](int64_t done, int64_t) { last = done; };
    auto start = std::chrono::steady_clock::now();
    ov::Error e;
    if (ov::Result<ov::HttpRequest> req = ov::newGetRequest(url)) {
        job.request = std::move(*req);
        ov::FetchState st;
        e = ov::fetchResumable(job, st);
    } else {
        e = req.error();
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long peak = statusKiB("VmHWM");
    ::close(fd);
    if (e) {
        std::fprintf(stderr, "download failed: %s\n", e.message().c_str());
        return 1;
    }
    std::printf("%lld %.6f %ld %ld\n", static_cast<long long>(last), secs, idle, peak);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 3) return serve(argv[2]);
    if (mode == "get" && argc == 4) return get(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s serve <file> | get <url> <out>\n", argv[0]);
    return 2;
}
