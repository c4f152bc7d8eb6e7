/*
 * Keeps a sorted map from path to digest and turns it into a text file and back, one line per
 * entry. Loading falls back to the digest cache when the record's own file is absent, and both
 * routes fill the map through the same add step. Ownership questions are then answered from the
 * map alone, provided a flag says that it is known.
 */
#include "install/installed_record.h"

#include <sys/stat.h>

#include "core/fsutil.h"
#include "core/strings.h"
#include "core/try.h"
#include "install/game_files.h"

namespace ov {

namespace {

// One line per file: its SHA-256, a space, and the path, which runs to the end of the line.
constexpr std::string_view kRecordHeader = "orrin-vale installed files 1\n";
constexpr size_t kShaHex = 64;

}  // namespace

InstalledRecord InstalledRecord::load(const std::string& path, const std::string& oldCachePath) {
    InstalledRecord record;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fromCache(HashCache::load(oldCachePath));
    // A link, a folder or an oversized file here yields an unloaded record, without trying the old
    // cache.
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxGameFilesCacheBytes) return record;
    Result<std::string> text = readFile(path);
    if (!text || !hasPrefix(*text, kRecordHeader)) return record;
    size_t at = kRecordHeader.size();
    while (at < text->size()) {
        const size_t nl = text->find('\n', at);
        if (nl == std::string::npos) return InstalledRecord{};  // written atomically: damaged
        const std::string_view line = std::string_view(*text).substr(at, nl - at);
        at = nl + 1;
        if (line.size() <= kShaHex + 1 || line[kShaHex] != ' ') return InstalledRecord{};
        record.add(std::string(line.substr(kShaHex + 1)), std::string(line.substr(0, kShaHex)));
    }
    // A file with only the header adds nothing, yet counts as known: the release has no files.
    record.loaded_ = true;
    return record;
}

InstalledRecord InstalledRecord::fromCache(const HashCache& cache) {
    InstalledRecord record;
    cache.forEachRecorded(
        [&](const std::string& path, const std::string& sha) { record.add(path, sha); });
    record.loaded_ = record.loaded_ || cache.loaded();
    return record;
}

void InstalledRecord::add(const std::string& path, const std::string& sha256) {
    if (path.find('\n') != std::string::npos) return;  // no line could hold it
    shipped_[path] = sha256;
    loaded_ = true;
}

Error InstalledRecord::save(const std::string& path) {
    std::string text(kRecordHeader);
    for (const auto& [file, sha] : shipped_) {
        text += sha;
        text += ' ';
        text += file;
        text += '\n';
    }
    TRY(writeFileAtomic(path, text, 0644));
    loaded_ = true;
    return {};
}

bool InstalledRecord::hasUnder(const std::string& folder) const {
    const std::string prefix = folder + "/";
    // Paths sharing a prefix are adjacent in the map, so checking one entry is enough. For "data",
    // the search for "data/" passes "data.pak" and stops at "data/a" if present.
    auto it = shipped_.lower_bound(prefix);
    return it != shipped_.end() && hasPrefix(it->first, prefix);
}

std::string InstalledRecord::shipped(const std::string& path) const {
    auto it = shipped_.find(path);
    return it == shipped_.end() ? "" : it->second;
}

Owner ownerOf(const InstalledRecord* record, const std::string& path, bool folder) {
    // Checked first because an unloaded record is empty, and the lookups below would call every
    // path the player's.
    if (record == nullptr || !record->loaded()) return Owner::Unknown;
    if (folder) return record->hasUnder(path) ? Owner::Shared : Owner::Player;
    return record->has(path) ? Owner::Game : Owner::Player;
}

}  // namespace ov
