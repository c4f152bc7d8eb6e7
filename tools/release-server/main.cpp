// release-server --dir <folder> --port <n> [--token <t>] [fault options]
//
// Serves a folder of releases on 127.0.0.1 the way the launcher's release service does, so a
// release can be tried before it is published. Stops on Ctrl-C (SIGINT) or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/fsutil.h"
#include "server.h"

namespace {

// Printing to stderr holds for --help too; the callers pick the exit code, 0 for --help and 2 for
// a command line that cannot be used.
void usage() {
    std::fprintf(
        stderr,
        "usage: release-server --dir <folder> --port <n> [--token <t>]\n"
        "  --port 0 picks a free port; the address is printed on the first line.\n"
        "faults on asset downloads, for trying a downloader on a bad connection:\n"
        "  --cut-after <bytes>   close the connection after this many body bytes\n"
        "  --cut-requests <k>    ...in the first k downloads (default 1)\n"
        "  --ignore-range        answer every download whole, ignoring Range\n"
        "  --ignore-range-of <asset>  ...only range requests for this asset\n"
        "  --ignore-range-answers <k> ...only the first k of them\n"
        "  --damage-byte <n>     alter byte n of the file in range answers that carry it\n"
        "  --damage-answers <k>  ...only in the first k of them\n"
        "  --damage-asset <asset>  ...only in answers for this asset\n"
        "  --change-etag         a new ETag on every download\n"
        "  --unavailable <k>     answer the first k downloads 503\n"
        "  --retry-after <s>     ...with Retry-After: s\n"
        "  --api-requests-per-hour <n>  allow each client n API requests an hour, then refuse\n"
        "                        them with 403 as the real service does (--rate-limit: the same)\n"
        "  --rate-per-connection <bytes>  let each connection carry downloads at most this\n"
        "                        fast a second, across all the answers it carries\n"
        "                        (suffixes: 20MB = 20000000, 20MiB = 20971520)\n"
        "  --rate-total <bytes>  let all connections together carry at most this a second\n");
}

// Takes a whole decimal number within lo..hi, both ends included, and leaves *out untouched on
// failure.
bool parseInt(const char* s, long long lo, long long hi, long long* out) {
    char* end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an old value would look
    // like a failure here.
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    // end == s means no digits were read, as with an empty string; a character left at end refuses
    // "80x". The errno test matters where hi is INT64_MAX: a number too large for long long comes
    // back as exactly that maximum and would pass the range check.
    if (end == s || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A byte count with an optional unit: "1500", "20MB", "20M", "64KiB", "1GiB".
bool parseBytes(const char* s, long long* out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s || errno != 0 || v < 0) return false;
    // Units are matched whole and with their case, so "20mb", "20 MB" and "1.5MB" (read as 1 with
    // ".5MB" left over) are refused. The empty unit lets a bare number through as bytes.
    static const struct {
        const char* unit;
        long long factor;
    } units[] = {{"", 1},
                 {"B", 1},
                 {"K", 1000},
                 {"KB", 1000},
                 {"M", 1000000},
                 {"MB", 1000000},
                 {"G", 1000000000},
                 {"GB", 1000000000},
                 {"KiB", 1LL << 10},
                 {"MiB", 1LL << 20},
                 {"GiB", 1LL << 30}};
    for (const auto& u : units) {
        if (std::strcmp(end, u.unit) != 0) continue;
        // Dividing the limit avoids overflowing the product. With "GB" the largest count is
        // 9223372036, so 9223372037GB is refused. "20MiB" gives 20 * 1048576 = 20971520.
        if (v > INT64_MAX / u.factor) return false;
        *out = v * u.factor;
        return true;
    }
    return false;
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 when binding or serving fails, 0 after a normal stop or
// --help. Options are handled from left to right, so a repeated one overrides its earlier value,
// and a bad one ends the run before a later --help is seen.
int main(int argc, char** argv) {
    ov::relserver::ServerOptions opts;
    ov::relserver::DownloadFaults& faults = opts.downloadFaults;
    bool havePort = false, haveCutRequests = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but comes last matches none of the branches below and ends
        // in the usage text. Whatever follows such an option is taken as its value, even if it
        // begins with "--".
        bool hasValue = i + 1 < argc;
        long long n = 0;
        // Moves i on to the option's value, so it must run once per option, and only after
        // hasValue was checked. It leaves the number in n; the message can use argv[i] because i
        // already points at the value.
        auto number = [&](long long lo, long long hi) {
            if (parseInt(argv[++i], lo, hi, &n)) return true;
            std::fprintf(stderr, "release-server: bad value for %s: %s\n", a.c_str(), argv[i]);
            return false;
        };
        if (a == "--dir" && hasValue) {
            opts.dir = argv[++i];
        } else if (a == "--port" && hasValue) {
            // Zero is accepted because it asks for a free port. The upper bound also makes the
            // cast to int below lossless, as INT32_MAX does for the count options.
            if (!number(0, 65535)) return 2;
            opts.port = int(n);
            havePort = true;
        } else if (a == "--cut-after" && hasValue) {
            if (!number(0, INT64_MAX)) return 2;
            faults.cutAfterBytes = n;
        } else if (a == "--cut-requests" && hasValue) {
            if (!number(0, INT32_MAX)) return 2;
            faults.cutRequests = int(n);
            haveCutRequests = true;
        } else if (a == "--ignore-range") {
            faults.ignoreRange = true;
        } else if (a == "--ignore-range-of" && hasValue) {
            faults.ignoreRangeOf = argv[++i];
        } else if (a == "--ignore-range-answers" && hasValue) {
            if (!number(0, INT32_MAX)) return 2;
            faults.ignoredRangeAnswers = int(n);
        } else if (a == "--damage-byte" && hasValue) {
            if (!number(0, INT64_MAX)) return 2;
            faults.damageByteInRanges = n;
        } else if (a == "--damage-answers" && hasValue) {
            if (!number(0, INT32_MAX)) return 2;
            faults.damagedRangeAnswers = int(n);
        } else if (a == "--damage-asset" && hasValue) {
            faults.damageAsset = argv[++i];
        } else if (a == "--change-etag") {
            faults.changeETag = true;
        } else if (a == "--unavailable" && hasValue) {
            if (!number(0, INT32_MAX)) return 2;
            faults.unavailableRequests = int(n);
        } else if (a == "--retry-after" && hasValue) {
            if (!number(0, INT32_MAX)) return 2;
            faults.retryAfterSeconds = int(n);
        } else if ((a == "--api-requests-per-hour" || a == "--rate-limit") && hasValue) {
            if (!number(0, INT32_MAX)) return 2;
            opts.apiRequestsPerHour = int(n);
        } else if (a == "--rate-per-connection" && hasValue) {
            // parseBytes accepts 0, but a rate of nothing per second is refused here. The
            // increment happens inside the call, so argv[i] in the message is the value, not the
            // option.
            if (!parseBytes(argv[++i], &n) || n == 0) {
                std::fprintf(stderr, "release-server: bad value for %s: %s\n", a.c_str(), argv[i]);
                return 2;
            }
            faults.ratePerConnection = n;
        } else if (a == "--rate-total" && hasValue) {
            if (!parseBytes(argv[++i], &n) || n == 0) {
                std::fprintf(stderr, "release-server: bad value for %s: %s\n", a.c_str(), argv[i]);
                return 2;
            }
            faults.rateTotal = n;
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
    // Runs after the loop so that the two options may come in either order. A given --cut-after is
    // zero or more, so --cut-after 0 counts as set as well, and an explicit --cut-requests 0 is
    // kept.
    if (faults.cutAfterBytes >= 0 && !haveCutRequests) faults.cutRequests = 1;
    // The port's value cannot show whether it was given, since 0 is a valid choice; hence the
    // separate flag.
    if (opts.dir.empty() || !havePort) {
        usage();
        return 2;
    }
    if (!ov::isDirectory(opts.dir)) {
        std::fprintf(stderr, "release-server: %s is not a folder\n", opts.dir.c_str());
        return 2;
    }
    opts.printRequests = true;
    opts.printConcurrency = true;

    // Signals are taken by one waiting thread rather than a handler, so stopping the server
    // runs in ordinary code. The mask is set before any thread exists so all inherit it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait needs these signals blocked in every thread: one that left them open could be picked
    // for delivery, and the default action would end the process before the totals are printed.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ov::relserver::ReleaseServer server(opts);
    // An Error tests true when it holds a failure. Binding comes before the address is printed
    // because with --port 0 the port is known only afterwards.
    if (ov::Error e = server.bind()) {
        std::fprintf(stderr, "release-server: %s\n", e.message().c_str());
        return 1;
    }
    std::printf("release-server: serving %s at %s%s\n", opts.dir.c_str(), server.apiRoot().c_str(),
                opts.token.empty() ? "" : " (private: token required)");
    // Stdout is fully buffered when it goes to a pipe or file, and serve() below blocks; without
    // the flush a script waiting for the address would not see it.
    std::fflush(stdout);

    // The signal set is copied, while server is used by reference for as long as the process
    // lives. The thread never returns, so it is detached rather than joined, and main must not let
    // server be destroyed under it.
    std::thread([&server, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // A signal that arrives before the accept loop runs must still stop it.
        for (;;) {
            // Repeating the call covers a stop() that came too early to have an effect. The loop
            // has no end of its own; the exit at the bottom of main ends it. Further SIGINT or
            // SIGTERM signals just stay pending.
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();

    // Blocks until the server stops, either through the thread above or by itself. The totals are
    // read only after it returns.
    bool ok = server.serve();
    std::fprintf(stderr, "release-server: most downloads at once: %d\n",
                 server.mostContentAtOnce());
    for (const auto& [name, bytes] : server.bytesPerAsset()) {
        std::fprintf(stderr, "release-server: body bytes sent of %s: %lld\n", name.c_str(),
                     static_cast<long long>(bytes));
    }
    std::fprintf(stderr, "release-server: body bytes sent: %lld\n",
                 static_cast<long long>(server.contentBytesSent()));
    std::fflush(stderr);
    std::printf("release-server: stopped\n");
    std::fflush(stdout);
    // Leaves without running destructors, because the detached thread may still be calling
    // server.stop(); a plain return would destroy server while it does. _Exit need not flush stdio
    // buffers either, which is why both streams are flushed by hand above.
    std::_Exit(ok ? 0 : 1);
}
