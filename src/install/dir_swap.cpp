/*
 * Builds scratch folders beside a target, puts a finished one in the target's place, and clears up
 * after a swap that was cut short. Every function first splits its target through placeOf, so
 * scratch names always land in the target's own parent folder and share one prefix per target. The
 * file system is the only state shared between calls: cleanStaleScratch recognises leftovers
 * purely by those prefixes. A caller cleans up first, then fills the folder from makeScratchDir,
 * then hands it to replaceDir.
 */
#include "install/dir_swap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/try.h"
#include "rootdir/root_names.h"

namespace ov {

namespace {

// Attempts at a free random name before giving up.
constexpr int kNameAttempts = 100;

struct Place {
    std::string target;  // cleaned
    std::string parent;
    std::string name;
};

Result<Place> placeOf(const std::string& target) {
    Place p;
    p.target = cleanPath(target);
    p.name = baseName(p.target);
    p.parent = dirName(p.target);
    // These names have no usable parent and name pair, so no sibling scratch name could be built
    // from them.
    if (p.name == "." || p.name == ".." || p.name == "/") {
        return errorf("cannot replace folder %s: not a named folder", target.c_str());
    }
    return p;
}

std::string randomDigits() {
    // Seeded once per thread, so threads share no generator state and need no lock.
    static thread_local std::mt19937 gen{std::random_device{}()};
    // The cast keeps the number within 0 to 4294967295, at most ten digits, even where the
    // generator's result type is wider.
    return std::to_string(static_cast<uint32_t>(gen()));
}

std::string incomingPrefix(const Place& p) { return "." + p.name + kSwapIncomingInfix; }
std::string previousPrefix(const Place& p) { return "." + p.name + kSwapPreviousInfix; }

// Uses lstat, so a dangling symbolic link still counts as an occupied name.
bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Removes the symbolic link at path (never what it points to) and says so in the log.
Error removeLink(const std::string& path) {
    // A link that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        Error e = errnoError("remove", path, errno);
        logf("%s is a symbolic link where a folder belongs, and removing it failed: %s",
             path.c_str(), e.message().c_str());
        return e;
    }
    logf(
        "Removed the symbolic link %s: only a real folder is used there; what it pointed to is "
        "untouched",
        path.c_str());
    return {};
}

// The system or the file system has no atomic exchange; two renames have to do.
bool cannotExchange(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

}  // namespace

Result<std::string> makeScratchDir(const std::string& target) {
    Place p = TRY(placeOf(target));
    TRY(mkdirAll(p.parent, 0755));
    for (int i = 0; i < kNameAttempts; ++i) {
        std::string path = joinPath(p.parent, incomingPrefix(p) + randomDigits());
        // mkdir both tests and claims the name in one step; only a name already taken is worth
        // another draw.
        if (::mkdir(path.c_str(), 0755) == 0) return path;
        if (errno != EEXIST) return errnoError("mkdir", path, errno);
    }
    return errorf("mkdir %s: no free scratch name",
                  joinPath(p.parent, incomingPrefix(p) + "*").c_str());
}

Error cleanStaleScratch(const std::string& target) {
    Place p = TRY(placeOf(target));
    Error first;
    // Done before the search for leftovers: with the link gone the target counts as missing, so a
    // folder moved aside earlier can return to its place.
    if (isLink(p.target)) first = removeLink(p.target);

    DIR* d = ::opendir(p.parent.c_str());
    if (d == nullptr) {
        // Without a parent folder there can be no leftovers; only an error from removing the link
        // could remain.
        if (errno == ENOENT) return first;
        return errnoError("open", p.parent, errno);
    }
    std::vector<std::string> incoming, previous;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (hasPrefix(name, incomingPrefix(p))) incoming.push_back(joinPath(p.parent, name));
        if (hasPrefix(name, previousPrefix(p))) previous.push_back(joinPath(p.parent, name));
    }
    ::closedir(d);
    std::sort(previous.begin(), previous.end());
    // A link under a scratch name is never followed, let alone put in the target's place.
    for (auto* list : {&incoming, &previous}) {
        // A link leaves the list even when removing it failed, so the steps below only see entries
        // that are not links. The first error is kept and the clean-up goes on.
        std::erase_if(*list, [&](const std::string& dir) {
            if (!isLink(dir)) return false;
            if (Error e = removeLink(dir); e && !first) first = e;
            return true;
        });
    }

    bool keepPrevious = false;
    if (!previous.empty() && !lexists(p.target)) {
        // A crash fell between moving the old folder aside and moving the new one in.
        if (::rename(previous.front().c_str(), p.target.c_str()) == 0) {
            logf("Put %s back as %s: an earlier update stopped half-way through its swap",
                 previous.front().c_str(), p.target.c_str());
            // Now the live target, so it must leave the list before the removal loop below.
            previous.erase(previous.begin());
        } else {
            keepPrevious = true;  // never delete the only copy of an installed folder
        }
    }
    for (const std::string& dir : incoming) (void)removeAll(dir);
    if (!keepPrevious) {
        for (const std::string& dir : previous) (void)removeAll(dir);
    }
    return first;
}

Error replaceDir(const std::string& fresh, const std::string& target, const SwapCalls& calls) {
    PathCall ex = calls.exchange ? calls.exchange : &exchangePaths;
    PathCall rn = calls.rename ? calls.rename : &std::rename;
    Place p = TRY(placeOf(target));

    struct stat st;
    // With nothing at the target there is no old content to keep, and a single rename is enough.
    if (::lstat(p.target.c_str(), &st) != 0) {
        if (errno != ENOENT) return errnoError("lstat", p.target, errno);
        if (rn(fresh.c_str(), p.target.c_str()) != 0) return errnoError("rename", fresh, errno);
        return {};
    }

    if (ex(fresh.c_str(), p.target.c_str()) == 0) {
        // The old content now sits under the scratch name; a leftover is cleaned at a later start.
        (void)removeAll(fresh);
        return {};
    }
    // Only an unsupported exchange leads to the two renames; any other failure, such as a denied
    // permission, is returned with the target untouched.
    if (!cannotExchange(errno)) return errnoError("rename", p.target, errno);

    std::string aside;
    for (int i = 0; i < kNameAttempts && aside.empty(); ++i) {
        std::string candidate = joinPath(p.parent, previousPrefix(p) + randomDigits());
        // Unlike mkdir above, this only looks and does not reserve the name, which is enough while
        // one process at a time works on a target.
        if (!lexists(candidate)) aside = candidate;
    }
    if (aside.empty()) return errorf("rename %s: no free name to move it aside", p.target.c_str());

    if (rn(p.target.c_str(), aside.c_str()) != 0) return errnoError("rename", p.target, errno);
    if (rn(fresh.c_str(), p.target.c_str()) != 0) {
        // Saved at once, because the rename that moves the old folder back may overwrite errno.
        int err = errno;
        if (rn(aside.c_str(), p.target.c_str()) != 0) {
            int back = errno;
            // The old content stays under its aside name, which the message gives; the error
            // carries the errno of the rename that failed first.
            return errorf(
                       "rename %s: %s; the previous content is kept in %s (moving it back failed: "
                       "%s)",
                       fresh.c_str(), errnoReason(err).c_str(), aside.c_str(),
                       errnoReason(back).c_str())
                .withErrno(err);
        }
        return errnoError("rename", fresh, err);
    }
    (void)removeAll(aside);  // a leftover is cleaned at a later start
    return {};
}

}  // namespace ov
