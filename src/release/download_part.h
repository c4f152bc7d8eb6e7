// A download kept across runs: "<dir>/<name>.part" and beside it the record
// "<dir>/<name>.part.json" ({"digest", "size", "validator"}, and "ranges" when the file comes
// over several connections at once: each slice's [start, end, bytes on disk]), both 0600, in the
// root's downloads folder and only ever reached through its descriptor (downloads_dir.h). The
// record is untrusted input like the part itself: a digest proves the whole file at the end, so a
// wrong record costs a download, never a wrong install.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"
#include "release/downloads_dir.h"
#include "transfer/fetch_resumable.h"

namespace ov {

struct PartRecord {
    std::string digest;     // the release's digest for the asset, as listed
    int64_t size = -1;      // the file's announced size; -1 when not known yet
    std::string validator;  // the serving host's ETag or Last-Modified
    // The slices of a download over several connections; empty for one that fills the part
    // from its first byte on (then the part's length is what is on disk).
    std::vector<RangeProgress> ranges;
};

class PartFile {
  public:
    // Whether name can be a file name in the folder: one plain path element, not hidden, short
    // enough for the suffixes. Release JSON is untrusted, so asset names are checked.
    static bool usableName(const std::string& name);

    // dir must outlive the part.
    PartFile(const DownloadsDir& dir, const std::string& name);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Opens the part for an asset with this digest, creating it as needed. A part left for the
    // same digest is kept and its record read; any other part is emptied.
    Error open(const std::string& digest);

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // What an earlier run left: the part's length and its record (size and validator).
    int64_t resumedBytes() const { return resumed_; }
    const PartRecord& record() const { return record_; }

    Error saveRecord(const PartRecord& record);
    // Empties the part and forgets its record, for a download from the first byte.
    Error restart();
    // Closes and removes the part and its record, then the folder when nothing else is in it.
    void discard();

  private:
    const DownloadsDir& dir_;
    std::string partName_, recordName_, path_;
    UniqueFd fd_;
    int64_t resumed_ = 0;
    PartRecord record_;
};

}  // namespace ov
