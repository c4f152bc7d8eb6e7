/*
 * Lists the entries of a folder tree with their size, modification time and permission bits, and
 * keeps a text cache of file digests keyed by path. Loading parses one stamped line per file,
 * perhaps followed by a chunk line, into an ordered map, and saving writes that map back in the
 * same form, so the reader and the writer must change together. A lookup gives out a digest only
 * when the caller's stamp agrees with the stored one. Chunk lists belong to an entry and go when
 * its digest, size or time changes.
 */
#include "install/game_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/try.h"
#include "rootdir/root_names.h"

namespace ov {

namespace {

// Must stay as long as kCacheHeaderChunks: load skips this many bytes whichever of the two headers
// it found.
constexpr std::string_view kCacheHeader = "orrin-vale game files 1\n";
// The same lines, each file's perhaps followed by a line of its chunks:
// "> <chunker> <size>:<sha256> <size>:<sha256> ...". Written only when some file has chunks, so
// launchers that know only the first format keep reading the caches of games without large files.
constexpr std::string_view kCacheHeaderChunks = "orrin-vale game files 2\n";
// The first word of a valid stamped line is 64 characters long, so none can start with this.
constexpr std::string_view kChunkLine = "> ";

// True for an empty string too, so the caller checks the length itself.
bool isLowerHex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The chunks of a chunk line (without its "> "), or none when the line is not of this chunker or
// does not tile a file of fileSize bytes.
std::vector<FileChunk> parseChunkLine(std::string_view line, uint64_t fileSize) {
    std::vector<FileChunk> chunks;
    // The blank is part of the prefix, so a chunker whose name merely begins with this one is
    // refused.
    const std::string prefix = std::string(kChunkerName) + " ";
    if (!hasPrefix(line, prefix)) return {};
    line.remove_prefix(prefix.size());
    // Offsets are not stored but summed from the sizes: sizes 100 and 50 give offsets 0 and 100,
    // and fit only a file of 150 bytes.
    uint64_t at = 0;
    while (!line.empty()) {
        const size_t sp = line.find(' ');
        std::string_view item = line.substr(0, sp);
        line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        const size_t colon = item.find(':');
        // At most ten digits, so the size parsed below stays under 10,000,000,000 and cannot
        // overflow 64 bits.
        if (colon == std::string_view::npos || colon == 0 || colon > 10) return {};
        std::string_view sha = item.substr(colon + 1);
        if (sha.size() != 64 || !isLowerHex(sha)) return {};
        uint64_t size = 0;
        for (char c : item.substr(0, colon)) {
            if (c < '0' || c > '9') return {};
            size = size * 10 + uint64_t(c - '0');
        }
        if (size == 0 || size > kChunkMaxSize) return {};
        chunks.push_back({at, size, std::string(sha)});
        at += size;
    }
    if (at != fileSize) return {};
    return chunks;
}
constexpr const char* kVersionMarker = kGameVersionName;

FileStamp stampFrom(const struct stat& st) {
    FileStamp s;
    s.regular = S_ISREG(st.st_mode);
    s.size = static_cast<uint64_t>(st.st_size);
#ifdef __APPLE__
    s.mtimeNs = int64_t(st.st_mtimespec.tv_sec) * 1'000'000'000 + st.st_mtimespec.tv_nsec;
#else
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
#endif
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the nine access bits, and
    // drops the file type.
    s.perm = st.st_mode & 07777;
    return s;
}

Error walk(const std::string& dir, const std::string& rel, std::map<std::string, FileStamp>& out) {
    const std::string here = rel.empty() ? dir : joinPath(dir, rel);
    DIR* d = ::opendir(here.c_str());
    if (d == nullptr) return errnoError("open", here, errno);
    // Subfolders wait here until this folder is closed, so a deep tree does not hold one open
    // descriptor per level.
    std::vector<std::pair<std::string, bool>> children;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (rel.empty() && name == kVersionMarker) continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // Because links are not followed, a link to a folder is listed as an entry with regular
        // false, and a cycle of links cannot trap the walk.
        if (::lstat(joinPath(dir, child).c_str(), &st) != 0) {
            // Saved first, since closedir may overwrite errno.
            int err = errno;
            ::closedir(d);
            return errnoError("lstat", joinPath(dir, child), err);
        }
        if (S_ISDIR(st.st_mode)) {
            children.emplace_back(child, true);
        } else {
            out[child] = stampFrom(st);
        }
    }
    ::closedir(d);
    for (const auto& [child, isDir] : children) {
        TRY(walk(dir, child, out));
    }
    return {};
}

}  // namespace

Result<std::map<std::string, FileStamp>> listInstalled(const std::string& dir) {
    std::map<std::string, FileStamp> out;
    if (!isDirectory(dir)) return out;
    TRY(walk(dir, "", out));
    return out;
}

Result<FileStamp> stampOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errnoError("lstat", path, errno);
    return stampFrom(st);
}

// The path comes last and unescaped, so it may hold blanks but no newline. A 5-byte file "a b.txt"
// of mode 0644 gives "<sha256> 5 <mtime> 644 a b.txt".
std::string stampedLine(const std::string& path, const FileStamp& stamp,
                        const std::string& sha256) {
    std::string line = strformat("%s %" PRIu64 " %" PRId64 " %o ", sha256.c_str(), stamp.size,
                                 stamp.mtimeNs, unsigned(stamp.perm));
    line += path;
    line += '\n';
    return line;
}

bool parseStampedLine(const std::string& line, std::string* path, FileStamp* stamp,
                      std::string* sha256) {
    char sha[65];
    unsigned long long size = 0;
    long long mtime = 0;
    unsigned perm = 0;
    int used = 0;
    // %n does not count towards sscanf's result, so 4 means that all four values were read and
    // used stands just past the mode. In "<64 digits> 5 1000 644 a b.txt" used is 75, the blank is
    // at 75 and the path starts at 76. A line with nothing after that blank is refused.
    if (std::sscanf(line.c_str(), "%64s %llu %lld %o%n", sha, &size, &mtime, &perm, &used) != 4 ||
        used <= 0 || size_t(used) + 1 >= line.size() || line[size_t(used)] != ' ' ||
        std::string_view(sha).size() != 64) {
        return false;
    }
    *stamp = FileStamp{true, size, mtime, static_cast<mode_t>(perm)};
    *sha256 = sha;
    *path = line.substr(size_t(used) + 1);
    return true;
}

// Permission bits are left out on purpose of the comparison: changing them does not alter the
// content, so the digest stays valid.
bool stampStillHolds(const FileStamp& taken, const FileStamp& now) {
    return now.regular && taken.size == now.size && taken.mtimeNs == now.mtimeNs;
}

HashCache HashCache::load(const std::string& path) {
    HashCache cache;
    struct stat st;
    // The size is checked before reading, so an oversized file is never brought into memory.
    if (::stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) > kMaxGameFilesCacheBytes) {
        return cache;
    }
    Result<std::string> text = readFile(path);
    const bool withChunks = text && hasPrefix(*text, kCacheHeaderChunks);
    if (!text || !(withChunks || hasPrefix(*text, kCacheHeader))) return cache;
    // One line per file: sha256, size, modification time in nanoseconds, permission bits (octal)
    // and the path, which runs to the end of the line.
    size_t at = kCacheHeader.size();
    // The entry that a chunk line may still describe. Pointing into the map is fine here because
    // std::map does not move its elements on insertion.
    Item* last = nullptr;
    while (at < text->size()) {
        size_t nl = text->find('\n', at);
        if (nl == std::string::npos) break;  // a cut-off last line is dropped
        std::string line = text->substr(at, nl - at);
        at = nl + 1;
        if (withChunks && hasPrefix(line, kChunkLine)) {
            // Chunks only save time: ones that do not fit their file are left out.
            if (last != nullptr && last->chunks.empty()) {
                last->chunks = parseChunkLine(std::string_view(line).substr(kChunkLine.size()),
                                              last->stamp.size);
            }
            // One chunk line per file: another one right after it finds no entry and is skipped.
            last = nullptr;
            continue;
        }
        std::string name, sha;
        FileStamp stamp;
        if (!parseStampedLine(line, &name, &stamp, &sha))
            return HashCache{};  // damaged: trust none
        // A path listed twice keeps its later line, and the earlier entry's chunks go with it.
        last = &(cache.items_[name] = {stamp, sha, {}});
    }
    cache.loaded_ = true;
    return cache;
}

std::string HashCache::get(const std::string& path, const FileStamp& stamp) const {
    auto it = items_.find(path);
    if (it == items_.end() || !stampStillHolds(it->second.stamp, stamp)) return "";
    return it->second.sha256;
}

std::string HashCache::recorded(const std::string& path) const {
    auto it = items_.find(path);
    return it == items_.end() ? "" : it->second.sha256;
}

void HashCache::putShipped(const std::string& path, const std::string& sha256) {
    // A newline in the path would split the entry over two lines when saved, and load would then
    // throw the whole cache away as damaged.
    if (path.find('\n') != std::string::npos) return;
    // Only an empty file modified one nanosecond before 1970 would match this stamp, so get
    // answers "" while recorded still gives the digest.
    items_[path] = {FileStamp{true, 0, -1, 0}, sha256, {}};
}

bool HashCache::hasUnder(const std::string& folder) const {
    const std::string prefix = folder + "/";
    // Keys are sorted, so if anything lies below the folder, the first key not less than the
    // prefix does. For folder "a", the keys "a.txt", "a/b" and "ab" sort in that order, and the
    // search lands on "a/b".
    auto it = items_.lower_bound(prefix);
    return it != items_.end() && hasPrefix(it->first, prefix);
}

void HashCache::forEachRecorded(
    const std::function<void(const std::string&, const std::string&)>& fn) const {
    for (const auto& [path, item] : items_) fn(path, item.sha256);
}

void HashCache::keepOnly(const std::function<bool(const std::string&)>& keep) {
    std::erase_if(items_, [&](const auto& item) { return !keep(item.first); });
}

void HashCache::put(const std::string& path, const FileStamp& stamp, const std::string& sha256) {
    if (path.find('\n') != std::string::npos || !stamp.regular) return;  // not representable
    Item& item = items_[path];
    // Permission bits are not compared, so a file whose mode alone changed keeps its chunks.
    const bool same = item.stamp.size == stamp.size && item.stamp.mtimeNs == stamp.mtimeNs &&
                      item.sha256 == sha256;
    if (!same) item.chunks.clear();
    item.stamp = stamp;
    item.sha256 = sha256;
}

const std::vector<FileChunk>* HashCache::chunks(const std::string& path,
                                                const FileStamp& stamp) const {
    // An empty answer also covers a path with no entry, so at() below cannot throw. The pointer
    // returned leads into the map and is good only until that entry is changed or dropped.
    if (get(path, stamp).empty()) return nullptr;
    const Item& item = items_.at(path);
    return item.chunks.empty() ? nullptr : &item.chunks;
}

void HashCache::putChunks(const std::string& path, const FileStamp& stamp,
                          const std::string& sha256, std::vector<FileChunk> chunks) {
    // Comes first, so that a chunk list refused below still leaves the digest recorded.
    put(path, stamp, sha256);
    auto it = items_.find(path);
    if (it == items_.end()) return;
    uint64_t at = 0;
    for (const FileChunk& c : chunks) {
        if (c.offset != at || c.size == 0 || c.size > kChunkMaxSize) return;  // not ours
        at += c.size;
    }
    // Chunks that stop short of the file's size or run past it would be refused by load as well,
    // so they are not kept.
    if (at == stamp.size) it->second.chunks = std::move(chunks);
}

Error HashCache::save(const std::string& path) {
    bool anyChunks = false;
    for (const auto& [name, item] : items_) anyChunks = anyChunks || !item.chunks.empty();
    std::string text(anyChunks ? kCacheHeaderChunks : kCacheHeader);
    for (const auto& [name, item] : items_) {
        text += stampedLine(name, item.stamp, item.sha256);
        if (item.chunks.empty()) continue;
        text += kChunkLine;
        text += kChunkerName;
        for (const FileChunk& c : item.chunks) {
            text += strformat(" %" PRIu64 ":", c.size);
            text += c.sha256;
        }
        text += '\n';
    }
    // A failed write returns here, leaving loaded_ as it was.
    TRY(writeFileAtomic(path, text, 0644));
    // A cache too large to be read back would be taken for none.
    loaded_ = text.size() <= kMaxGameFilesCacheBytes;
    return {};
}

}  // namespace ov
