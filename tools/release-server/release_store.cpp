/*
 * Turns owner, repository, tag and file names into paths below the store's folder and looks at the
 * disk anew on each call. Names go through safeElement before they are joined into a path, and
 * names found on disk pass the same test in listNames. A tag from latestTag can be handed on to
 * release, which lists the assets and takes their digests from fileSHA256Hex. Those digests are
 * the only thing remembered between calls, in a map shared by the whole process under a mutex.
 */
#include "release_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <tuple>

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "core/try.h"

namespace ov::relserver {
namespace {

constexpr const char* kReleaseMeta = "release.json";
constexpr const char* kLatestFile = "latest";

// A changed size or time makes a new key, so a rewritten file is hashed again. Entries for earlier
// states stay in the map until the process ends.
struct DigestKey {
    std::string path;
    int64_t size;
    int64_t mtimeNs;
    bool operator<(const DigestKey& o) const {
        return std::tie(path, size, mtimeNs) < std::tie(o.path, o.size, o.mtimeNs);
    }
};

// Guards g_digests; it is not held while a file is being hashed.
std::mutex g_digestMu;
std::map<DigestKey, std::string> g_digests;

// Nanoseconds keep two writes within one second apart: 5 s and 7 ns become 5000000007.
int64_t mtimeNs(const struct stat& st) {
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Entries of a folder in byte order of their names; hidden entries are left out.
std::vector<std::string> listNames(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list, not an error.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (safeElement(n)) names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir promises no order; release and latestTag both rely on this one.
    std::sort(names.begin(), names.end());
    return names;
}

// stat follows symbolic links, so a link to a regular file counts as one. On success st is filled
// for the caller.
bool isRegular(const std::string& path, struct stat* st) {
    return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

}  // namespace

bool safeElement(const std::string& s) {
    if (s.empty() || s == "." || s == ".." || s[0] == '.') return false;
    // A NUL can sit inside a std::string, but the system calls take c_str() and would stop there,
    // opening a different name from the one checked.
    return s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

Result<std::string> fileSHA256Hex(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
    // The key is taken before the file is read. If the file changes during hashing, the digest is
    // filed under the old size and time, and a later call with the new ones misses it.
    DigestKey key{path, int64_t(st.st_size), mtimeNs(st)};
    {
        std::lock_guard<std::mutex> lock(g_digestMu);
        auto it = g_digests.find(key);
        if (it != g_digests.end()) return it->second;
    }
    // Runs unlocked so that a large file does not hold up other lookups. Two threads may hash the
    // same file at once; the later one just stores its result again.
    SHA256Digest raw = TRY(fileSHA256(path));
    std::string digest = hexDigest(raw);
    std::lock_guard<std::mutex> lock(g_digestMu);
    g_digests[key] = digest;
    return digest;
}

std::string ReleaseStore::latestTag(const std::string& owner, const std::string& repo) const {
    if (!safeElement(owner) || !safeElement(repo)) return "";
    std::string repoDir = joinPath(joinPath(dir_, owner), repo);
    if (!isDirectory(repoDir)) return "";

    // A "latest" file names the tag exactly, apart from its final line break, so tags with
    // surrounding blanks can still be published.
    if (Result<std::string> text = readFile(joinPath(repoDir, kLatestFile))) {
        std::string tag = *text;
        while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
        // A "latest" file that names no existing tag folder gives an empty result; the search by
        // time below is used only when the file cannot be read.
        return safeElement(tag) && isDirectory(joinPath(repoDir, tag)) ? tag : "";
    }

    std::string best;
    int64_t bestTime = 0;
    for (const std::string& name : listNames(repoDir)) {
        struct stat st;
        std::string p = joinPath(repoDir, name);
        if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // The first folder is taken whatever its time. The strict comparison then lets the first
        // name in byte order win a tie.
        if (best.empty() || mtimeNs(st) > bestTime) {
            best = name;
            bestTime = mtimeNs(st);
        }
    }
    return best;
}

Result<ReleaseInfo> ReleaseStore::release(const std::string& owner, const std::string& repo,
                                          const std::string& tag) const {
    if (!safeElement(owner) || !safeElement(repo) || !safeElement(tag)) return Error("not found");
    std::string tagDir = joinPath(joinPath(joinPath(dir_, owner), repo), tag);
    if (!isDirectory(tagDir)) return Error("not found");

    // The tag appears twice because the second one is the default for name.
    ReleaseInfo rel{owner, repo, tag, tag, "", {}};
    if (Result<std::string> meta = readFile(joinPath(tagDir, kReleaseMeta))) {
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and so ends in the error below. A name or body that is not a string is ignored.
        nlohmann::json j = nlohmann::json::parse(*meta, nullptr, false);
        if (!j.is_object()) return Error(std::string(kReleaseMeta) + ": not a JSON object");
        if (j.contains("name") && j["name"].is_string()) rel.name = j["name"].get<std::string>();
        if (j.contains("body") && j["body"].is_string()) rel.body = j["body"].get<std::string>();
    }

    for (const std::string& name : listNames(tagDir)) {
        if (name == kReleaseMeta) continue;
        std::string p = joinPath(tagDir, name);
        struct stat st;
        if (!isRegular(p, &st)) continue;
        std::string digest = TRY(fileSHA256Hex(p));
        rel.assets.push_back({name, p, int64_t(st.st_size), digest});
    }
    return rel;
}

std::optional<AssetFile> ReleaseStore::asset(const std::string& owner, const std::string& repo,
                                             const std::string& tag,
                                             const std::string& file) const {
    // release.json is refused here as well, matching the asset list in release.
    if (!safeElement(owner) || !safeElement(repo) || !safeElement(tag) || !safeElement(file) ||
        file == kReleaseMeta) {
        return std::nullopt;
    }
    std::string p = joinPath(joinPath(joinPath(joinPath(dir_, owner), repo), tag), file);
    struct stat st;
    if (!isRegular(p, &st)) return std::nullopt;
    // The digest stays empty, so a lookup does not have to read the file.
    return AssetFile{file, p, int64_t(st.st_size), ""};
}

}  // namespace ov::relserver
