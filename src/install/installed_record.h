// Which files in the game folder are the installed release's own, and the one rule that follows
// from it for every path there: the carry into a new tree, the folder moves and a repair all ask
// ownerOf. Unlike the digest cache (game_files.h), which only saves time and may be lost, this
// record is durable: losing it would leave nothing known to be the player's. It is written
// atomically whenever a release is installed.
//
// A root folder from an older launcher kept this record inside the digest cache (".game-files");
// when the record's own file is missing, that one is read instead, so the player's files there
// stay theirs.
#pragma once

#include <map>
#include <string>

#include "core/error.h"

namespace ov {

class HashCache;

class InstalledRecord {
  public:
    // The record at path; when there is none, the one an older launcher kept in the digest
    // cache at oldCachePath. Neither readable: loaded() is false.
    static InstalledRecord load(const std::string& path, const std::string& oldCachePath);
    // The files the digest cache names, as the older format recorded them.
    static InstalledRecord fromCache(const HashCache& cache);

    // path (relative to the game folder) is the release's, shipped with this SHA-256; a record
    // filled so is known (loaded() is true).
    void add(const std::string& path, const std::string& sha256);
    // Writes the record atomically; once written, loaded() is true.
    Error save(const std::string& path);

    // Whether a record was read, written or filled; without one nothing is known about
    // ownership.
    bool loaded() const { return loaded_; }
    bool has(const std::string& path) const { return shipped_.count(path) > 0; }
    // Whether some file of the release lies below the folder.
    bool hasUnder(const std::string& folder) const;
    // The digest the release shipped at path; "" when it is none of the release's.
    std::string shipped(const std::string& path) const;

  private:
    std::map<std::string, std::string> shipped_;  // path → SHA-256
    bool loaded_ = false;
};

// Whose a path in the game folder is.
enum class Owner {
    Unknown,  // no record: the caller's mode decides (a repair keeps, an update sets aside)
    Game,     // a file of the installed release
    Shared,   // a folder that holds files of the installed release, and perhaps the player's
    Player,   // a file, or a whole folder, the release never put there
};
// The one ownership rule. record may be null or not loaded: nothing is known then.
Owner ownerOf(const InstalledRecord* record, const std::string& path, bool folder);

}  // namespace ov
