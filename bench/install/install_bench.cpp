// Times one installation step so run.sh can set it beside the system's own tools:
//   install_bench unzip <archive> <target>    extract once
//   install_bench installed <folder> <runs>   gameLooksInstalled, repeated
//   install_bench check <folder> <manifest> <cache> <runs>
//                                             the start-up check of an installed release, repeated
// Prints the elapsed seconds (per run for "installed" and "check") on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/unzip.h"
#include "core/fsutil.h"
#include "install/installed_check.h"
#include "install/locate.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
    std::fprintf(stderr,
                 "usage: install_bench unzip <archive> <target> | installed <folder> <runs> |"
                 " check <folder> <manifest> <cache> <runs>\n");
    return 2;
}

// The first run fills the digest cache (when it is missing); the time printed is of the runs
// after it, as a player's every start sees it.
int check(const std::string& folder, const std::string& manifestPath, const std::string& cache,
          int runs) {
    ov::Result<std::string> text = ov::readFile(manifestPath);
    ov::Result<ov::FileManifest> m =
        text ? ov::decodeManifest(*text) : ov::Result<ov::FileManifest>(text.error());
    if (!m) {
        std::fprintf(stderr, "manifest: %s\n", m.error().message().c_str());
        return 1;
    }
    // Each run reads the cache as a start does.
    auto once = [&] {
        ov::HashCache record = ov::HashCache::load(cache);
        return ov::checkInstalled(folder, *m, record, cache);
    };
    ov::Result<ov::InstalledState> damaged = once();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs && damaged; ++i) damaged = once();
    const double s = secondsSince(start) / runs;
    if (!damaged) {
        std::fprintf(stderr, "check: %s\n", damaged.error().message().c_str());
        return 1;
    }
    std::fprintf(stderr, "%zu of %zu entries missing or damaged\n", damaged->damaged,
                 m->entries.size());
    std::printf("%.6f\n", s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "check") {
        const int runs = std::atoi(argv[5]);
        if (runs <= 0) return usage();
        return check(argv[2], argv[3], argv[4], runs);
    }
    if (argc != 4) return usage();
    const std::string mode = argv[1];
    if (mode == "unzip") {
        const auto start = std::chrono::steady_clock::now();
        ov::Error err = ov::unzip(argv[2], argv[3]);
        const double s = secondsSince(start);
        if (err) {
            std::fprintf(stderr, "unzip: %s\n", err.message().c_str());
            return 1;
        }
        std::printf("%.3f\n", s);
        return 0;
    }
    if (mode == "installed") {
        const int runs = std::atoi(argv[3]);
        if (runs <= 0) return usage();
        int found = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) found += ov::gameLooksInstalled(argv[2]) ? 1 : 0;
        const double s = secondsSince(start) / runs;
        if (found != 0) std::fprintf(stderr, "note: a game was found in %s\n", argv[2]);
        std::printf("%.6f\n", s);
        return 0;
    }
    return usage();
}
