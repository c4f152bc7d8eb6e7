// Resume benchmark helper, driven by bench/release/resume.sh.
//
//   resume_bench <releases folder> <owner/repo> <tag> <asset> <work folder>
//
// Serves the releases folder with the local release service in this process and downloads the
// asset with downloadZipToDir (as the launcher's game step does) three ways:
//   whole       a good connection;
//   cut, retry  the connection cut at 90 % on the first request, then retried in the same call;
//   cut, rerun  the same cut with retries off, so the call fails and a second call resumes from
//               the part the first one left, as a launcher started again would.
// For each it prints the body bytes the server sent and the wall time, which includes unpacking.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/temp_file.h"
#include "install/unpack_to_dir.h"
#include "release/download.h"
#include "release/github.h"
#include "release_store.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    bool ok = false;
    int64_t bytes = 0;
    double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: resume_bench <releases> <owner/repo> <tag> <asset> <work>\n");
        return 2;
    }
    const std::string releases = argv[1], repo = argv[2], tag = argv[3], name = argv[4],
                      work = argv[5];
    // Temporary files go where the launcher would put them.
    if (const char* tmp = std::getenv("TMPDIR")) ov::setTempFolder(tmp);
    const std::string game = ov::joinPath(work, "game");
    const std::string resumeDir = ov::joinPath(work, ".downloads");

    // The asset's size and digest, as the release lists them.
    int64_t size = 0;
    std::string digest;
    {
        size_t slash = repo.find('/');
        ov::relserver::ReleaseStore store(releases);
        auto rel = store.release(repo.substr(0, slash), repo.substr(slash + 1), tag);
        if (!rel) {
            std::fprintf(stderr, "%s\n", rel.error().message().c_str());
            return 1;
        }
        for (const auto& a : rel->assets) {
            if (a.name == name) {
                size = a.size;
                digest = "sha256:" + a.sha256Hex;
            }
        }
    }
    if (size == 0) {
        std::fprintf(stderr, "no asset %s\n", name.c_str());
        return 1;
    }

    auto runOnce = [&](const ov::relserver::DownloadFaults& faults, bool retries, int calls) {
        ov::relserver::ServerOptions opts{releases, "", 0, false, {}};
        opts.downloadFaults = faults;
        ov::relserver::ReleaseServer server(opts);
        Run r;
        if (server.start()) return r;
        (void)ov::removeAll(game);
        (void)ov::removeAll(resumeDir);
        const ov::ReleaseAsset asset = ov::resolveAsset(
            {name, "", server.apiRoot() + "/" + repo + "/releases/download/" + tag + "/" + name,
             digest},
            "");
        ov::DownloadOptions dl;
        dl.resumeDir = resumeDir;
        if (!retries) dl.policy.retryDelays.clear();
        auto start = Clock::now();
        for (int i = 0; i < calls && !r.ok; ++i) {
            ov::Error e = ov::downloadZipToDir(&asset, game, "", nullptr, {}, dl);
            r.ok = !e;
            if (e) std::printf("  call %d: %s\n", i + 1, e.message().c_str());
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.bytes = server.contentBytesSent();
        return r;
    };

    ov::relserver::DownloadFaults cut;
    cut.cutAfterBytes = size * 9 / 10;
    cut.cutRequests = 1;
    const double gib = 1024.0 * 1024 * 1024;
    std::printf("asset: %s, %lld bytes (%.3f GiB), cut at %lld bytes\n", name.c_str(),
                static_cast<long long>(size), size / gib,
                static_cast<long long>(cut.cutAfterBytes));
    Run whole = runOnce({}, true, 1);
    Run retried = runOnce(cut, true, 1);
    Run rerun = runOnce(cut, false, 2);
    int failures = 0;
    auto show = [&](const char* label, const Run& r) {
        std::printf(
            "%-11s %s  transferred %lld bytes = %.3f GiB (%.3f x the asset)  %.2f s  (%.2f x "
            "whole)\n",
            label, r.ok ? "ok    " : "FAILED", static_cast<long long>(r.bytes), r.bytes / gib,
            double(r.bytes) / double(size), r.seconds, r.seconds / whole.seconds);
        if (!r.ok) ++failures;
    };
    show("whole", whole);
    show("cut, retry", retried);
    show("cut, rerun", rerun);
    const double limit = 1.15 * double(size);
    for (const Run* r : {&retried, &rerun}) {
        if (double(r->bytes) > limit) {
            std::printf("over the limit: %lld bytes > 1.15 x the asset\n",
                        static_cast<long long>(r->bytes));
            ++failures;
        }
    }
    (void)ov::removeAll(game);
    (void)ov::removeAll(resumeDir);
    return failures == 0 ? 0 : 1;
}
