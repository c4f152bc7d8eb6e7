// The root folder's downloads folder, ".downloads": parts kept across runs and the temporary
// archives of the run in progress. Everything a download writes in the root goes through an open
// descriptor of this folder (openat and friends), and the folder is only ever opened when it is a
// real folder: a symbolic link put in its place could otherwise steer downloaded bytes anywhere
// the launcher may write, and a check by name followed by a use by name leaves a gap between the
// two.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"
#include "rootdir/root_names.h"

namespace ov {

class DownloadsDir {
  public:
    // Opens the folder at path, making it (mode 0700) when it is missing. A symbolic link in its
    // place is removed (and the removal logged) and a real folder made instead; anything else
    // that is not a folder is refused.
    static Result<DownloadsDir> open(const std::string& path);

    DownloadsDir(DownloadsDir&&) = default;
    DownloadsDir& operator=(DownloadsDir&&) = default;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // The path of a file in the folder, for messages.
    std::string pathOf(const std::string& name) const;
    // Removes the folder when nothing is left in it.
    void removeIfEmpty() const;

  private:
    DownloadsDir(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::string path_;
};

// Names of the temporary files of one run: "tmp-<digits>.zip" for archives, "tmp-<digits>.json"
// for records being written. Parts ("<asset>.part") and their records ("<asset>.part.json") are
// never temporary, whatever the asset is called.
inline constexpr const char* kTempDownloadPrefix = "tmp-";
bool isTemporaryDownloadName(const std::string& name);

// Removes the temporary files that an earlier run of this root left in its downloads folder (a
// run ended by SIGKILL or a power cut removes nothing), and the folder itself when that leaves it
// empty. Parts are kept: they are how the next download resumes. A symbolic link in the folder's
// place is removed as open() does. Logs what it removed; failures are only logged.
//
// Only for the start of a run that owns the root folder: a second launcher running in the same
// root at the same time would lose the archive it is writing.
void removeLeftoverDownloads(const std::string& root);

}  // namespace ov
