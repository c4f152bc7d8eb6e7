// Updating the installed game by fetching only the archive entries that changed, with byte-range
// requests against the release's unchanged game archive. What it installs is checked against the
// release's file manifest (release/file_manifest.h): the archive's central directory must agree
// with it, and every file of the new tree must have the SHA-256 it lists before the new tree
// replaces the installed one. Any failure leaves the installed game as it was; the caller then
// downloads the whole archive. The same way repairs an installed release whose files were
// deleted or damaged.
//
// A changed large file whose manifest entry lists its chunks (core/chunker.h) is built from the
// chunks the installed game already holds and only the missing chunks' compressed bytes
// (install/chunk_assembly.h); when that does not work, its whole entry is fetched instead.
//
// It goes in three steps, each usable on its own: read the archive's central directory
// (readRemoteDirectory), decide what to fetch (planPartialUpdate, which reads only the installed
// game), and fetch it and build the new tree (buildNewTree).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_directory.h"
#include "core/error.h"
#include "install/chunk_assembly.h"
#include "install/game_files.h"
#include "install/installed_record.h"
#include "install/player_files.h"
#include "install/update_plan.h"
#include "release/download.h"
#include "release/file_manifest.h"
#include "release/github.h"
#include "release/release_assets.h"
#include "transfer/archive_source.h"

namespace ov {

struct PartialUpdate {
    std::string dir;        // the game folder
    std::string cachePath;  // the digest cache (game_files.h)
    // That cache as read from cachePath, not owned; null: it is read here.
    const HashCache* cache = nullptr;
    // Which files are the installed release's (installed_record.h), not owned; null: unknown.
    const InstalledRecord* record = nullptr;
    // Where the record of the new tree's files is written once it is in place.
    std::string recordPath;
    // The root's downloads folder, which holds the fetched ranges while the update runs; "" puts
    // them in the system's temporary folder.
    std::string downloadsDir;
    std::string fromTag, toTag;
    ArchiveSource archive;  // the release's archive, whole or in parts (release/archive_parts.h)
    FileManifest manifest;  // trusted for this archive
    // Where the manifest's chunk lists are, when it keeps them in a chunk index.
    const ReleaseAsset* chunkIndex = nullptr;
    std::string token;
    ProgressFunc progress;  // bytes fetched against the bytes the update needs; may be empty
    // The installed game is this very release, only damaged: its files are all the release's.
    bool repair = false;
    // Where player files in the new release's way are set aside (player_files.h).
    std::string movedDir;
    // Moves the player's folders whole (folder_moves.h); not owned, may be null.
    FolderMoves* moves = nullptr;
};

struct PartialOutcome {
    // Whether the plan line ("Updating game a → b: n of m files changed, ...", or for a repair
    // "Repairing game a: n of m files missing or damaged, ...") went to the log.
    bool planLogged = false;
    size_t changed = 0;      // files fetched and written anew
    size_t playerFiles = 0;  // files of the player's own carried into the new tree
    // A file whose fetched content, checked by the archive's CRC-32, is not what the manifest
    // lists: the manifest is wrong. "" when none was found.
    std::string disagreeing;
};

// The release's archive as far as it has been fetched: a file as big as the archive that holds
// the fetched ranges at their own offsets (the rest is a hole), so the zip reader finds every
// fetched entry where the directory says it is.
class ArchiveCopy {
  public:
    // Hands on the bytes of range r of the archive, in order, with their offsets in it.
    using Sink = std::function<Error(uint64_t offset, const char* data, size_t n)>;
    using RangeFetch = std::function<Error(ByteRange r, const Sink& sink)>;

    ArchiveCopy(uint64_t size, RangeFetch fetch, ProgressFunc progress = {});
    ~ArchiveCopy();
    // Makes the file in downloadsDir ("" for the system's temporary folder).
    Error create(const std::string& downloadsDir);
    // Fetches r into the file; with keep, its bytes are also appended there.
    Error fetch(ByteRange r, std::string* keep = nullptr);
    // The bytes the progress reports count against; 0 reports nothing.
    void setTotal(uint64_t total) { total_ = total; }

    int fd() const;
    uint64_t size() const { return size_; }
    // Bytes written into the copy.
    uint64_t fetched() const { return fetched_; }
    // What fetching really cost: the requests sent and the body bytes received, as tally counts
    // them where the requests go out (retries, parts and redirects included); without one, the
    // ranges asked for and the bytes written.
    void countedBy(std::shared_ptr<HttpTally> tally) { tally_ = std::move(tally); }
    uint64_t requests() const { return tally_ ? uint64_t(tally_->requests) : requests_; }
    uint64_t received() const { return tally_ ? uint64_t(tally_->bodyBytes) : fetched_; }

  private:
    struct File;
    uint64_t size_;
    RangeFetch fetch_;
    ProgressFunc progress_;
    std::unique_ptr<File> file_;
    uint64_t fetched_ = 0;
    uint64_t requests_ = 0;
    uint64_t total_ = 0;
    std::shared_ptr<HttpTally> tally_;
};

// Step 1: the archive's central directory, from its end records, matched against the manifest.
struct RemoteDirectory {
    ZipDirectoryPlace place;
    std::vector<ZipDirEntry> entries;
    std::vector<ByteRange> spans;     // zipEntrySpans of entries
    std::vector<FileTarget> targets;  // matchDirectory of the manifest and entries
    // What reading it put into the archive copy: never fetched again.
    std::vector<ByteRange> held;
};
Result<RemoteDirectory> readRemoteDirectory(ArchiveCopy& archive, const FileManifest& manifest);

// Step 2: the installed game compared with the targets, and what that leaves to fetch.
struct ChunkedFile {
    size_t target = 0;  // index into the targets
    ChunkNeeds needs;
};
struct PartialPlan {
    UpdatePlan plan;
    std::map<std::string, FileStamp> installed;
    // The installed release's own files, as recorded before this update.
    InstalledRecord record;
    // The cache as the plan left it on disk, with the digests and chunks taken while planning;
    // empty when it saved none.
    HashCache saved;
    std::vector<size_t> whole;         // changed targets fetched as whole entries
    std::vector<ChunkedFile> chunked;  // changed targets built from chunks
    // Files the player may edit whose installed copies stay; some fetched to go beside them.
    std::vector<PlayersCopy> playersCopies;
    // Changed entries whose chunks came from the chunk index, by index into the manifest.
    std::map<size_t, ManifestEntry> fetchedLists;
    HeldChunks held;                // the chunks of the installed game
    std::vector<ByteRange> ranges;  // what to fetch, merged, less what the copy holds
    uint64_t rangeBytes = 0;
    uint64_t reusedBytes = 0;  // of the chunked files, held by the installed game
    size_t hashed = 0, cached = 0, cut = 0;
    double checkSeconds = 0;
};
// Hashes what the digest cache does not know (and cuts large files while at it), and saves the
// cache as the update's rules allow.
Result<PartialPlan> planPartialUpdate(const PartialUpdate& job, const RemoteDirectory& remote);

// Step 3: fetches the plan's ranges into archive, builds the new tree beside job.dir, checks it
// and swaps it in, then records the new tree in the digest cache. A chunked file that cannot be
// built falls back to its whole entry.
Error buildNewTree(const PartialUpdate& job, const RemoteDirectory& remote, const PartialPlan& plan,
                   ArchiveCopy& archive, PartialOutcome* out);

// Brings job.dir to the manifest's content, keeping the files of the player's own (see
// player_files.h), and records the installed files in the digest cache.
Error updateChangedFiles(const PartialUpdate& job, PartialOutcome* out);

}  // namespace ov
