// Reads releases from a folder laid out as
//
//   <dir>/<owner>/<name>/latest              optional: the tag of the latest release
//   <dir>/<owner>/<name>/<tag>/release.json  optional: {"name": ..., "body": ...}
//   <dir>/<owner>/<name>/<tag>/<asset file>  every other regular file is an asset
//
// Without a "latest" file the most recently modified tag folder is the latest release.
// Names arrive from request paths, so every one is checked to be a single plain path element
// before it touches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ov::relserver {

struct AssetFile {
    std::string name;
    std::string path;  // on disk
    int64_t size = 0;
    std::string sha256Hex;
};

struct ReleaseInfo {
    std::string owner, repo, tag;
    std::string name;  // from release.json; the tag when absent
    std::string body;
    std::vector<AssetFile> assets;  // byte order of file names
};

// A single path element that cannot leave its folder: not empty, not "." or "..", not hidden,
// no "/" or NUL.
bool safeElement(const std::string& s);

class ReleaseStore {
  public:
    explicit ReleaseStore(std::string dir) : dir_(std::move(dir)) {}

    // The tag the latest release of owner/repo lives under; empty when the repository is unknown.
    std::string latestTag(const std::string& owner, const std::string& repo) const;
    // The release with its assets and their digests; an error names what is missing.
    Result<ReleaseInfo> release(const std::string& owner, const std::string& repo,
                                const std::string& tag) const;
    // Path of one asset file, or nullopt when there is no such asset.
    std::optional<AssetFile> asset(const std::string& owner, const std::string& repo,
                                   const std::string& tag, const std::string& file) const;

  private:
    std::string dir_;
};

// Lower-case hex SHA-256 of a file, streamed; remembered per path, size and modification time
// so repeated release queries do not re-read large archives.
Result<std::string> fileSHA256Hex(const std::string& path);

}  // namespace ov::relserver
