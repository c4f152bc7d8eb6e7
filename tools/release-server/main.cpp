// release-server --dir <folder> --port <n> [--token <t>]
//
// Serves a folder of releases on 127.0.0.1 the way the launcher's release service does, so a
// release can be tried before it is published. Stops on Ctrl-C (SIGINT) or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/fsutil.h"
#include "server.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: release-server --dir <folder> --port <n> [--token <t>]\n"
                 "  --port 0 picks a free port; the address is printed on the first line.\n");
}

bool parsePort(const char* s, int* out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || v < 0 || v > 65535) return false;
    *out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ov::relserver::ServerOptions opts;
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--dir" && hasValue) {
            opts.dir = argv[++i];
        } else if (a == "--port" && hasValue) {
            if (!parsePort(argv[++i], &opts.port)) {
                std::fprintf(stderr, "release-server: bad port %s\n", argv[i]);
                return 2;
            }
            havePort = true;
        } else if (a == "--token" && hasValue) {
            opts.token = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (opts.dir.empty() || !havePort) {
        usage();
        return 2;
    }
    if (!ov::isDirectory(opts.dir)) {
        std::fprintf(stderr, "release-server: %s is not a folder\n", opts.dir.c_str());
        return 2;
    }
    opts.printRequests = true;

    // Signals are taken by one waiting thread rather than a handler, so stopping the server
    // runs in ordinary code. The mask is set before any thread exists so all inherit it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ov::relserver::ReleaseServer server(opts);
    if (ov::Error e = server.bind()) {
        std::fprintf(stderr, "release-server: %s\n", e.message().c_str());
        return 1;
    }
    std::printf("release-server: serving %s at %s%s\n", opts.dir.c_str(), server.apiRoot().c_str(),
                opts.token.empty() ? "" : " (private: token required)");
    std::fflush(stdout);

    std::thread([&server, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // A signal that arrives before the accept loop runs must still stop it.
        for (;;) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();

    bool ok = server.serve();
    std::printf("release-server: stopped\n");
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
}
