// Times one installation step so run.sh can set it beside the system's own tools:
//   install_bench unzip <archive> <target>    extract once
//   install_bench installed <folder> <runs>   gameLooksInstalled, repeated
// Prints the elapsed seconds (per run for "installed") on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/unzip.h"
#include "install/locate.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
    std::fprintf(stderr,
                 "usage: install_bench unzip <archive> <target> | installed <folder> <runs>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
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
