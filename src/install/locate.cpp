#include "install/locate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/target.h"
#include "core/unique_fd.h"

namespace ov {

namespace {

bool isLauncherName(std::string_view name) {
    const std::string n = toLowerASCII(name);
    return hasPrefix(n, "orrin-vale-launcher") && !hasSuffix(n, ".zip");
}

// The path's elements, in the order the walk compares them: depth first, each folder's names in
// byte order.
std::vector<std::string_view> pathElements(std::string_view path) {
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        const size_t slash = path.find('/', at);
        parts.push_back(path.substr(at, slash == std::string_view::npos ? slash : slash - at));
        if (slash == std::string_view::npos) return parts;
        at = slash + 1;
    }
}

constexpr mode_t kAnyExec = S_IXUSR | S_IXGRP | S_IXOTH;

// One entry met by the walk. Its status is read only when a rule asks for it, since most
// rules decide on the name alone and a large build has thousands of entries.
class WalkEntry {
  public:
    WalkEntry(int dirFd, const char* name, const std::string& path, unsigned char type)
        : dirFd_(dirFd), name_(name), path_(path), type_(type) {}

    const std::string& path() const { return path_; }
    std::string_view name() const { return name_; }
    // False when the entry's status cannot be read; the walk then passes it over.
    bool load() const {
        if (loaded_) return ok_;
        loaded_ = true;
        ok_ = ::fstatat(dirFd_, name_, &st_, AT_SYMLINK_NOFOLLOW) == 0;
        return ok_;
    }
    bool isDir() const {
        if (type_ != DT_UNKNOWN) return type_ == DT_DIR;
        return load() && S_ISDIR(st_.st_mode);
    }
    bool executable() const { return load() && (st_.st_mode & kAnyExec) != 0; }

  private:
    int dirFd_;
    const char* name_;
    const std::string& path_;
    unsigned char type_;
    mutable bool loaded_ = false;
    mutable bool ok_ = false;
    mutable struct stat st_ {};
};

using Visitor = std::function<bool(const WalkEntry&)>;  // true: stop here

struct Child {
    std::string name;
    unsigned char type;
};

// Reads a folder's names in byte order.
bool readSorted(UniqueFd fd, std::vector<Child>& out) {
    DIR* d = ::fdopendir(fd.get());
    if (d == nullptr) return false;
    fd.release();  // closedir closes it
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' &&
            (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        out.push_back({e->d_name, e->d_type});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    return true;
}

// Depth first below the folder at dirFd, in byte order of names, never following links.
// Unreadable folders and entries are passed over.
bool walkBelow(const UniqueFd& dirFd, const std::string& dirPath, const Visitor& visit) {
    std::vector<Child> children;
    UniqueFd listFd(::dup(dirFd.get()));
    if (!listFd || !readSorted(std::move(listFd), children)) return false;
    for (const Child& c : children) {
        // dirPath is clean and a name holds no "/", so plain concatenation is already clean.
        const std::string path = dirPath == "/" ? "/" + c.name : dirPath + "/" + c.name;
        WalkEntry entry(dirFd.get(), c.name.c_str(), path, c.type);
        if (c.type == DT_UNKNOWN && !entry.load()) continue;
        if (visit(entry)) return true;
        if (entry.isDir()) {
            UniqueFd sub(::openat(dirFd.get(), c.name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub && walkBelow(sub, path, visit)) return true;
        }
    }
    return false;
}

// Visits root itself and then everything below it; returns the first path the visitor
// accepts, or "". The root is the caller's own folder, so a link there is followed.
std::string walk(const std::string& root, const Visitor& visit) {
    const std::string rootPath = cleanPath(root);
    UniqueFd parentFd(::open(dirName(rootPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd) return "";
    const std::string rootName = baseName(rootPath);
    struct stat st;
    if (::fstatat(parentFd.get(), rootName.c_str(), &st, 0) != 0) return "";
    const unsigned char type = S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    WalkEntry self(parentFd.get(), rootName.c_str(), rootPath, type);
    bool matched = visit(self);
    parentFd.reset();
    if (matched) return rootPath;
    if (!S_ISDIR(st.st_mode)) return "";
    std::string found;
    UniqueFd fd(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return "";
    walkBelow(fd, rootPath, [&](const WalkEntry& e) {
        if (!visit(e)) return false;
        found = e.path();
        return true;
    });
    return found;
}

bool isNonFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::string> namedCandidates(std::string_view os) {
    if (os == "windows") return {"OrrinVale.exe", "ORRIN VALE.exe", "orrin-vale.exe"};
    if (os == "linux") return {"OrrinVale.x86_64", "OrrinVale", "orrin-vale"};
    return {};
}

// What the search rules look at: the path as the walk builds it, the entry's own name, and
// (asked only when a rule needs it) whether it is executable.
struct Candidate {
    std::string_view path;
    std::string_view name;
    bool dir = false;
    std::function<bool()> executable;
};
using Rule = bool (*)(const Candidate&);

Rule searchRule(std::string_view os) {
    if (os == "windows") {
        return [](const Candidate& c) {
            if (c.dir) return false;
            const std::string n = toLowerASCII(c.name);
            return hasSuffix(n, ".exe") && !contains(n, "console") && !contains(n, "launcher");
        };
    }
    if (os == "darwin") {
        return [](const Candidate& c) {
            return !c.dir && contains(c.path, ".app/Contents/MacOS/") && c.executable();
        };
    }
    if (os == "linux") {
        return [](const Candidate& c) {
            if (c.dir) return false;
            const std::string n = toLowerASCII(c.name);
            return !contains(n, "launcher") && !hasSuffix(n, ".zip") && c.executable();
        };
    }
    return [](const Candidate&) { return false; };
}

Visitor searchVisitor(std::string_view os) {
    return [rule = searchRule(os)](const WalkEntry& e) {
        return rule({e.path(), e.name(), e.isDir(), [&e] { return e.executable(); }});
    };
}

// Sorted names in dir; empty when it cannot be read.
std::vector<std::string> listNames(const std::string& dir) {
    std::vector<Child> children;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || !readSorted(std::move(fd), children)) return {};
    std::vector<std::string> names;
    names.reserve(children.size());
    for (Child& c : children) names.push_back(std::move(c.name));
    return names;
}

// Bundles named "*.app" in dir, else in its direct subfolders, sorted by whole path.
std::vector<std::string> appBundles(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& n : listNames(dir)) {
        if (hasSuffix(n, ".app")) found.push_back(joinPath(dir, n));
    }
    if (found.empty()) {
        for (const std::string& sub : listNames(dir)) {
            const std::string subPath = joinPath(dir, sub);
            if (!isDirectory(subPath)) continue;
            for (const std::string& n : listNames(subPath)) {
                if (hasSuffix(n, ".app")) found.push_back(joinPath(subPath, n));
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A bundle whose executable lost its permission bits (an archive made on another system, say)
// still names its executable as the first entry of Contents/MacOS.
std::string bundleFallback(const std::string& dir) {
    std::vector<std::string> bundles = appBundles(dir);
    if (bundles.empty()) return "";
    const std::string macos = joinPath(bundles.front(), "Contents/MacOS");
    std::vector<std::string> names = listNames(macos);
    if (names.empty()) return "";
    return joinPath(macos, names.front());
}

}  // namespace

std::string findGameBinaryFor(const std::string& dir, std::string_view os) {
    for (const std::string& name : namedCandidates(os)) {
        const std::string path = joinPath(dir, name);
        if (isNonFolder(path)) return path;
    }
    std::string found = walk(dir, searchVisitor(os));
    if (found.empty() && os == "darwin") found = bundleFallback(dir);
    return found;
}

std::string findGameBinary(const std::string& dir) { return findGameBinaryFor(dir, kTargetOS); }

bool gameLooksInstalled(const std::string& dir) { return !findGameBinary(dir).empty(); }

std::optional<size_t> findGameEntryFor(const std::vector<EntryTarget>& targets, std::string_view os,
                                       mode_t umask) {
    std::vector<size_t> listed;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].skip && !targets[i].path.empty()) listed.push_back(i);
    }
    auto entryAt = [&](std::string_view path) -> std::optional<size_t> {
        for (size_t i : listed) {
            if (targets[i].path == path) return i;
        }
        return std::nullopt;
    };
    for (const std::string& name : namedCandidates(os)) {
        if (std::optional<size_t> i = entryAt(name); i && !targets[*i].dir) return i;
    }
    // Of the entries the rule accepts, the first the walk of the unpacked folder would meet.
    const Rule rule = searchRule(os);
    std::optional<size_t> found;
    for (size_t i : listed) {
        const EntryTarget& t = targets[i];
        // The walk sees paths below the game folder, which is no bundle itself.
        const std::string path = "/" + t.path;
        if (!rule({path, baseName(t.path), t.dir,
                   [&] { return (t.perm & ~umask & kAnyExec) != 0; }})) {
            continue;
        }
        if (!found || pathElements(t.path) < pathElements(targets[*found].path)) found = i;
    }
    if (found || os != "darwin") return found;

    // The bundle fallback: the first bundle's first entry in Contents/MacOS.
    std::set<std::string> top, below;  // "*.app" at the top, and in a folder there
    for (size_t i : listed) {
        const std::vector<std::string_view> parts = pathElements(targets[i].path);
        if (hasSuffix(parts[0], ".app")) top.insert(std::string(parts[0]));
        if (parts.size() > 1 && hasSuffix(parts[1], ".app"))
            below.insert(std::string(parts[0]) + "/" + std::string(parts[1]));
    }
    const std::set<std::string>& bundles = top.empty() ? below : top;
    if (bundles.empty()) return std::nullopt;
    const std::string macos = *bundles.begin() + "/Contents/MacOS/";
    std::optional<std::string> first;
    for (size_t i : listed) {
        const std::string& p = targets[i].path;
        if (!hasPrefix(p, macos)) continue;
        std::string name = p.substr(macos.size());
        name = name.substr(0, name.find('/'));
        if (!first || name < *first) first = name;
    }
    if (!first) return std::nullopt;
    return entryAt(macos + *first);
}

std::string findLauncherBinary(const std::string& dir) {
    std::string found =
        walk(dir, [](const WalkEntry& e) { return !e.isDir() && isLauncherName(e.name()); });
    if (!found.empty()) return found;
    return walk(dir, [](const WalkEntry& e) { return !e.isDir() && e.executable(); });
}

std::optional<size_t> findLauncherEntry(const std::vector<EntryTarget>& targets, mode_t umask) {
    std::vector<size_t> files;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].skip && !targets[i].dir && !targets[i].path.empty()) files.push_back(i);
    }
    // The order the walk of the unpacked folder would meet them in.
    std::stable_sort(files.begin(), files.end(), [&](size_t a, size_t b) {
        return pathElements(targets[a].path) < pathElements(targets[b].path);
    });
    for (size_t i : files) {
        if (isLauncherName(baseName(targets[i].path))) return i;
    }
    for (size_t i : files) {
        if ((targets[i].perm & ~umask & 0111) != 0) return i;
    }
    return std::nullopt;
}

}  // namespace ov
