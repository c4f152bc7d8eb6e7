// The release server as an object, so tests can run it inside their own process and the
// command-line program is a thin shell around it. Binds 127.0.0.1 only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace httplib {
class Server;
}

namespace ov::relserver {

struct ServerOptions {
    std::string dir;             // folder of releases (layout in release_store.h)
    std::string token;           // empty: the repositories are public
    int port = 0;                // 0: any free port
    bool printRequests = false;  // also write each request log line to standard output
    // Consulted before every request with its path: a status other than 0 is answered instead
    // of the normal answer, for trying how a client copes with a failing service.
    std::function<int(const std::string& path)> failWith;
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
    // Safe from any thread, also before serve() begins.
    void stop();

    int port() const { return port_; }
    // The root address to give the launcher ("http://127.0.0.1:<port>").
    std::string apiRoot() const;

    // "GET <path> <status>" for every answered request, in order. The Authorization header is
    // never part of it.
    std::vector<std::string> requestLog() const;
    // How many answered requests had a path ending in pathSuffix and this status.
    int countRequests(const std::string& pathSuffix, int status) const;

  private:
    ServerOptions opts_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex logMu_;
    std::vector<std::string> log_;
    struct Entry {
        std::string path;
        int status;
    };
    std::vector<Entry> entries_;
};

}  // namespace ov::relserver
