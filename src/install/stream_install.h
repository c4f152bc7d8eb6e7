// A first install that never stores the archive: its entries are fetched as ranges over several
// connections at once and each is unpacked, as its bytes arrive, straight into a scratch tree in
// the root folder, checked against the release's file manifest as it is written.
//
// The scratch tree (kStreamScratchName) outlives a cut or a kill, beside a record of the files
// already checked there (kStreamRecordName, stream_journal.h, one line appended per
// file). The next attempt keeps each file whose stamp and digest the record vouches for and that
// the manifest still lists at that digest, removes everything else, and fetches only what is
// missing. Once complete, the tree takes the game folder's place.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "archive/unzip.h"
#include "core/error.h"
#include "core/progress.h"
#include "install/disk_space.h"
#include "release/file_manifest.h"
#include "transfer/archive_source.h"

namespace ov {

inline constexpr size_t kStreamConnections = 4;

struct StreamInstall {
    std::string root;     // the root folder, which holds the scratch tree and its record
    std::string dir;      // the game folder it replaces
    std::string release;  // the release's tag, named in a disk-space failure
    ArchiveSource source;
    const FileManifest* manifest = nullptr;  // trusted for this archive; not owned
    ProgressFunc progress;  // bytes fetched against the bytes the install needs; may be empty
    size_t connections = kStreamConnections;
    FreeSpaceFunc freeSpace;  // the file system's when empty
    DownloadPolicy policy;
    // Called with the complete scratch tree and every file in it before the swap; an error stops
    // the swap (the tree stays for the next attempt).
    std::function<Error(const std::string& scratch, const std::vector<UnpackedFile>& files)>
        beforeSwap;
};

struct StreamOutcome {
    // The server answered a range request with the whole file: nothing was installed, and only a
    // download of the whole archive can work.
    bool rangesIgnored = false;
    // A file whose content passed the archive's CRC-32 but is not what the manifest lists: the
    // manifest is wrong. "" when none was found.
    std::string disagreeing;
    size_t kept = 0;     // files an earlier attempt had checked, kept
    size_t fetched = 0;  // files fetched and written by this one
};

// Installs the manifest's release into job.dir as above. On failure the game folder is as it was.
Error streamInstall(const StreamInstall& job, StreamOutcome* out);

// Removes the scratch tree and its record, once the game is installed another way.
void dropStreamScratch(const std::string& root);

}  // namespace ov
