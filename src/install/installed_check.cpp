#include "install/installed_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>

#include "core/paths.h"
#include "core/sha256.h"
#include "core/try.h"
#include "install/game_files.h"
#include "install/update_plan.h"

namespace ov {

Result<size_t> countDamagedFiles(const std::string& dir, const std::string& cachePath,
                                 const FileManifest& manifest) {
    const std::vector<FileTarget> targets = TRY(manifestTargets(manifest));
    HashCache cache = HashCache::load(cachePath);
    std::unordered_map<std::string, FileStamp> stamps;
    std::unordered_map<std::string, InstalledFile> have;
    bool hashed = false;
    UpdatePlan plan = TRY(planUpdate(
        targets, currentUmask(),
        [&](const std::string& path) -> const InstalledFile* {
            Result<FileStamp> st = stampOf(joinPath(dir, path));
            if (!st) return nullptr;  // missing, or unreadable: either way not the release's
            stamps[path] = *st;
            return &(have[path] = {st->regular, st->size, st->perm});
        },
        [&](const std::string& path) -> Result<std::string> {
            const FileStamp& st = stamps.at(path);
            std::string sha = cache.get(path, st);
            if (!sha.empty()) return sha;
            SHA256Digest d = TRY(fileSHA256(joinPath(dir, path)));
            sha = hexDigest(d);
            cache.put(path, st, sha);
            hashed = true;
            return sha;
        }));
    // These are the installed release's own files, so the cache may name every one of them.
    if (hashed) (void)cache.save(cachePath);
    return plan.changed.size();
}

}  // namespace ov
