// A host for the transfer tests that serves one file and answers each request as its script
// says: by default a 206 with exactly the range asked for (or a 200 with the whole file when no
// range was asked for), and every request's Range header is kept.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/local_server.h"

namespace ov::testing {

class FileHost {
  public:
    // What the host sends for one request; the default serves the range honestly.
    struct Reply {
        int status = 0;            // 0: 206 for a range, 200 otherwise
        std::string contentRange;  // "" : the honest one
        std::string body;          // used when `custom` is set
        bool custom = false;
        std::string extraHeaders;  // whole header lines, each ending in \r\n
    };
    // Turns the request's number (from 1) and the range asked for ([first, end), end -1 when the
    // request asked for no range) into the reply.
    using Script = std::function<Reply(int n, long long first, long long end)>;

    FileHost(std::string file, Script script = {})
        : file_(std::move(file)),
          script_(std::move(script)),
          server_([this](int fd, const std::string& head) { answer(fd, head); }) {}

    std::string url() const { return server_.base() + "/file.bin"; }
    std::vector<std::string> ranges() {
        std::lock_guard<std::mutex> lock(mu_);
        return ranges_;
    }

  private:
    static std::string header(const std::string& head, const std::string& name) {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        const size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }

    void answer(int fd, const std::string& head) {
        const std::string range = header(head, "Range");
        int n;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ranges_.push_back(range);
            n = int(ranges_.size());
        }
        long long first = 0, last = -1;
        if (!range.empty() && std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last) < 1) {
            first = 0;
        }
        const long long size = static_cast<long long>(file_.size());
        if (!range.empty() && last < 0) last = size - 1;
        Reply r = script_ ? script_(n, first, range.empty() ? -1 : last + 1) : Reply{};
        if (r.status == 0) r.status = range.empty() ? 200 : 206;
        std::string body = r.custom          ? r.body
                           : r.status == 206 ? file_.substr(size_t(first), size_t(last - first + 1))
                                             : file_;
        std::string reply =
            "HTTP/1.1 " + std::to_string(r.status) +
            (r.status == 206   ? " Partial Content"
             : r.status == 200 ? " OK"
                               : " Error") +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
            r.extraHeaders;
        if (r.status == 206) {
            const std::string cr = r.contentRange.empty()
                                       ? "bytes " + std::to_string(first) + "-" +
                                             std::to_string(last) + "/" + std::to_string(size)
                                       : r.contentRange;
            reply += "Content-Range: " + cr + "\r\n";
        }
        RawServer::sendAll(fd, reply + "\r\n" + body);
    }

    const std::string file_;
    Script script_;
    std::mutex mu_;
    std::vector<std::string> ranges_;
    RawServer server_;  // last: it stops before what it uses goes
};

}  // namespace ov::testing
