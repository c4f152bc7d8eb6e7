// unzip on any archive bytes. The archive is written into a scratch area and unpacked into
// box/target, next to a sentinel file. Whatever the result, the box must hold only the sentinel
// (unchanged) and the target, the scratch area only the archive and the box, and the target
// only folders and regular files without set-user-id, set-group-id or sticky bits: nothing may
// land beside or above the target, and no link may be created that a later write could follow
// out of it.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "archive/unzip.h"
#include "core/fsutil.h"
#include "fuzz_check.h"

namespace {

constexpr const char* kSentinel = "sentinel: must stay as it is\n";

std::string scratch;  // made once per process

std::set<std::string> names(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.insert(n);
        }
        ::closedir(d);
    }
    return out;
}

// Only folders and regular files below dir; returns the first offender or "".
std::string strayBelow(const std::string& dir, int depth = 0) {
    if (depth > 64) return dir + " (too deep)";
    for (const std::string& n : names(dir)) {
        const std::string p = dir + "/" + n;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) return p + " (cannot stat)";
        if (st.st_mode & 07000) return p + " (set-user-id, set-group-id or sticky)";
        if (S_ISDIR(st.st_mode)) {
            std::string bad = strayBelow(p, depth + 1);
            if (!bad.empty()) return bad;
        } else if (!S_ISREG(st.st_mode)) {
            return p;
        }
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A small archive can inflate to a large file; keep any one file small and let the write
    // fail instead of the process being signalled.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &lim);

    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orrin-unzip-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr, "cannot make %s", tmpl.c_str());
    scratch = tmpl;
    // Relative paths, should any slip through, would land here and be caught below.
    FUZZ_CHECK(::chdir(scratch.c_str()) == 0, "cannot enter %s", scratch.c_str());
    std::atexit([] { (void)ov::removeAll(scratch); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = scratch + "/in.zip";
    const std::string box = scratch + "/box";
    const std::string target = box + "/target";
    FUZZ_CHECK(
        !ov::writeFile(archive, std::string(reinterpret_cast<const char*>(data), size), 0600),
        "cannot write the archive");
    FUZZ_CHECK(!ov::mkdirAll(target, 0755), "cannot make the target");
    FUZZ_CHECK(!ov::writeFile(box + "/sentinel", kSentinel, 0644), "cannot write the sentinel");

    (void)ov::unzip(archive, target);

    const std::set<std::string> inScratch = names(scratch);
    FUZZ_CHECK((inScratch == std::set<std::string>{"box", "in.zip"}), "%zu entries beside the box",
               inScratch.size());
    const std::set<std::string> inBox = names(box);
    FUZZ_CHECK((inBox == std::set<std::string>{"sentinel", "target"}), "%zu entries in the box",
               inBox.size());
    ov::Result<std::string> sentinel = ov::readFile(box + "/sentinel");
    FUZZ_CHECK(sentinel.ok() && *sentinel == kSentinel, "sentinel changed");
    struct stat st;
    FUZZ_CHECK(::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode), "target replaced");
    const std::string stray = strayBelow(target);
    FUZZ_CHECK(stray.empty(), "not a folder or file: %s", stray.c_str());

    // Entries may be unwritable (mode 0); removal needs the folders writable, which root has.
    FUZZ_CHECK(!ov::removeAll(box), "cannot clear the box");
    return 0;
}
