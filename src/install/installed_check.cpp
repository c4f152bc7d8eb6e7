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

Result<InstalledState> checkInstalled(const std::string& dir, const FileManifest& manifest,
                                      HashCache& cache, const std::string& cachePath) {
    std::vector<FileTarget> targets = TRY(manifestTargets(manifest));
    const mode_t mask = currentUmask();
    std::unordered_map<std::string, FileStamp> stamps;
    std::unordered_map<std::string, InstalledFile> have;
    bool hashed = false;
    UpdatePlan plan = TRY(planUpdate(
        targets, mask,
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
        },
        // An installed copy of a file the player may edit is the player's, edited or not.
        [&](const FileTarget& t) {
            if (!t.playerFile) return false;
            Result<FileStamp> st = stampOf(joinPath(dir, t.path));
            return st && st->regular;
        }));
    InstalledState state;
    state.damaged = plan.changed.size();
    for (size_t i : plan.modeOnly) {
        const FileTarget& t = targets[i];
        const std::string path = joinPath(dir, t.path);
        // A file system that keeps no modes cannot be mended, and its files are not damaged.
        if (::chmod(path.c_str(), t.perm & ~mask & 07777) != 0) continue;
        if (Result<FileStamp> st = stampOf(path); st && st->perm == (t.perm & ~mask & 07777)) {
            ++state.modesFixed;
        }
    }
    // These are the installed release's own files, so the cache may name every one of them.
    if (hashed) (void)cache.save(cachePath);
    return state;
}

}  // namespace ov
