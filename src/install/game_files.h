// The installed game's files as a partial update compares them, and the cache of their SHA-256
// digests (".game-files" in the launcher's root folder) that spares the next update from reading
// the whole game again. A cached digest counts only while the file keeps the size and
// modification time it was hashed at.
//
// Large files also keep their chunks, so an update by chunks does not cut an unchanged file again.
//
// The cache only saves time: which files in the game folder are the game's own is the installed
// record's to say (installed_record.h). An older launcher kept that record in this cache, so it
// still holds only the installed release's files, and is read as the record where there is no
// other.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/chunker.h"
#include "core/error.h"
#include "core/new_file.h"  // currentUmask, for the callers comparing modes
#include "rootdir/root_names.h"

namespace ov {

// Cap on the cache file read back; a larger one is ignored.
inline constexpr size_t kMaxGameFilesCacheBytes = 256ull << 20;

struct FileStamp {
    bool regular = false;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    mode_t perm = 0;
    bool operator==(const FileStamp&) const = default;
};

// Every entry below dir that is not a folder, by path relative to dir, links not followed; the
// version marker at the top is left out. A missing dir has no files.
Result<std::map<std::string, FileStamp>> listInstalled(const std::string& dir);

// The stamp of one path, links not followed.
Result<FileStamp> stampOf(const std::string& path);

// One file's line in the digest cache and in a streamed install's journal: its SHA-256, size,
// modification time in nanoseconds, permission bits (octal) and the path, which runs to the end of
// the line (ending in '\n').
std::string stampedLine(const std::string& path, const FileStamp& stamp, const std::string& sha256);
// Reads such a line (without its '\n'); false when it is damaged.
bool parseStampedLine(const std::string& line, std::string* path, FileStamp* stamp,
                      std::string* sha256);
// Whether a digest taken while a file had stamp `taken` still holds for it at stamp `now`.
bool stampStillHolds(const FileStamp& taken, const FileStamp& now);

class HashCache {
  public:
    // A missing, unreadable or damaged cache reads as empty: it only saves time.
    static HashCache load(const std::string& path);
    // The cached digest of path when it was taken at this stamp; "" otherwise.
    std::string get(const std::string& path, const FileStamp& stamp) const;
    void put(const std::string& path, const FileStamp& stamp, const std::string& sha256);
    // The chunks (core/chunker.h) of path when they were cut at this stamp; nullptr otherwise.
    const std::vector<FileChunk>* chunks(const std::string& path, const FileStamp& stamp) const;
    // Records the file's digest with its chunks. put() of another digest or stamp drops them.
    void putChunks(const std::string& path, const FileStamp& stamp, const std::string& sha256,
                   std::vector<FileChunk> chunks);
    // The digest recorded for path, whatever the stamp it was taken at; "" when none is.
    std::string recorded(const std::string& path) const;
    // Records what the release shipped at a path that holds the player's own copy: a digest that
    // matches no stamp, so the copy is always read again, yet stays what the release put there.
    void putShipped(const std::string& path, const std::string& sha256);
    // Writes the entries atomically. Once written, the cache reads as load would read that file
    // back, loaded() included.
    Error save(const std::string& path);

    // Whether load found (or save wrote) a readable cache.
    bool loaded() const { return loaded_; }
    bool has(const std::string& path) const { return items_.count(path) > 0; }
    // Whether some entry lies below the folder.
    bool hasUnder(const std::string& folder) const;
    // Every path with the digest recorded for it, as an older launcher's record of the game's
    // files (installed_record.h reads it so).
    void forEachRecorded(
        const std::function<void(const std::string& path, const std::string& sha256)>& fn) const;
    // Drops every entry whose path keep refuses.
    void keepOnly(const std::function<bool(const std::string& path)>& keep);

  private:
    struct Item {
        FileStamp stamp;
        std::string sha256;
        std::vector<FileChunk> chunks;  // cut by kChunkerName; empty when not cut
    };
    std::map<std::string, Item> items_;
    bool loaded_ = false;
};

}  // namespace ov
