// Asset downloads: straight to disk with progress, then unpacked into a folder.
//
// Downloaded archives are untrusted: a "sha256:" digest that the release lists for the asset is
// checked before anything is unpacked, and the target folder is replaced only by a complete,
// successfully unpacked copy, so a failed update never touches the installed files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "release/disk_space.h"
#include "release/github.h"

namespace ov {

// Bytes received so far and bytes expected (-1 when the answer announces no length).
// An empty function means "no callback".
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

// Time limit of one asset download, the whole body included.
inline constexpr std::chrono::seconds kDownloadLimit{600};

// How a download copes with a bad connection. A transfer that breaks (connection lost, body cut
// short, no byte for stallLimit, a 5xx, 408 or 429 answer) is tried again after each delay in
// turn, asking for the rest of the file. Every attempt shares the one time limit.
struct DownloadPolicy {
    std::vector<std::chrono::milliseconds> retryDelays{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
    std::chrono::milliseconds stallLimit{std::chrono::seconds(30)};
    std::chrono::milliseconds limit{kDownloadLimit};
    // A 429 or 503 answer's Retry-After is waited instead of the delay when at most this long;
    // a longer one ends the download.
    std::chrono::milliseconds maxRetryAfter{std::chrono::seconds(60)};
};

// Sees every byte of a downloaded file exactly once, in order from the first: the part of a
// resumed download already on disk is fed before the bytes that follow it. When the download has
// to start over from its first byte, reset() comes first. Streaming digests hang here.
class ByteObserver {
  public:
    virtual ~ByteObserver() = default;
    virtual Error observe(const char* data, size_t n) = 0;
    virtual void reset() = 0;
};

// The folder in a launcher's root folder where downloads are kept across runs.
inline constexpr const char* kResumeFolderName = ".downloads";

struct DownloadOptions {
    // Folder for downloads that survive the process ("" keeps every download in a temporary
    // file). Only assets with a "sha256:" digest are kept there: without one, nothing could
    // prove that pieces fetched in two runs make the right file.
    std::string resumeDir;
    DownloadPolicy policy;
    // Further observers of the downloaded bytes, beside the SHA-256 check of the listed digest.
    std::vector<ByteObserver*> observers;
};

// Where a download's bytes go.
class Writer {
  public:
    virtual ~Writer() = default;
    // Writes all n bytes or fails.
    virtual Error write(const char* data, size_t n) = 0;
};

// Writes to an open file descriptor (not owned); errors name path.
class FdWriter : public Writer {
  public:
    FdWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Error write(const char* data, size_t n) override;

  private:
    int fd_;
    std::string path_;
};

// Counts what passes through on its way to w and reports each piece to cb (when set) with the
// running count and total, before handing it on. libcurl pushes the body to us, so the count
// is taken on the way to the destination rather than on the way out of a reader.
class ProgressWriter : public Writer {
  public:
    ProgressWriter(Writer& w, int64_t total, ProgressFunc cb)
        : w_(w), total_(total), cb_(std::move(cb)) {}
    Error write(const char* data, size_t n) override;
    int64_t count() const { return n_; }

  private:
    Writer& w_;
    int64_t n_ = 0;
    int64_t total_;
    ProgressFunc cb_;
};

// Watches one download for downloadZipToDir: sees every byte of the archive in order as it
// arrives, then judges the complete file before anything is unpacked. Any error fails the
// download as a digest mismatch does.
class ArchiveCheck {
  public:
    virtual ~ArchiveCheck() = default;
    virtual Error update(const char* data, size_t n) = 0;
    // Forgets every byte seen: the download starts over from its first byte.
    virtual void reset() = 0;
    // path: the complete archive, still in its temporary file or part.
    virtual Error finish(const std::string& path) = 0;
};

// GETs url with the release service's headers and writes the answer's body to dst in
// pieces of at most 32 KiB. A final status other than 200 fails with "download <status>". With a
// callback, it first gets (0, total) and then the running count after each piece.
Error httpGetFile(const std::string& url, Writer& dst, const std::string& token, bool asset,
                  const ProgressFunc& progress, std::chrono::milliseconds limit = kDownloadLimit);

// What downloadZipToDir says about the archive it unpacks.
struct UnpackOptions {
    std::string release;            // the release's tag, named in a disk-space failure
    FreeSpaceFunc freeSpace;        // free space query; the file system's when empty
    ArchiveCheck* check = nullptr;  // watches the download and must accept the archive; not owned
};

// Replaces targetDir with the asset's archive content. asset may be null.
//
// The archive goes to a temporary file "orrin-<digits>.zip" (exclusive, 0600, in the system's
// temporary folder, removed on every exit), or, for an asset with a "sha256:" digest and a
// resumeDir, to "<resumeDir>/<asset name>.part" beside a small record of the digest, the size
// and the server's validator. Such a part outlives a failed download, and the next call for the
// same digest goes on from its end; it is removed once the archive is unpacked, when the digest
// changes, and when the stitched file does not match. A broken transfer is retried as
// opts.policy says. A listed "sha256:" digest must match the whole file; on a mismatch the file
// is downloaded once more from its first byte, and a second mismatch fails.
// The archive's declared content must fit into the free space beside the target before anything
// is unpacked. It is unpacked into a fresh scratch folder beside the target, which then takes the
// target's place; on any failure the target is exactly as it was. Scratch folders left by a crash
// are cleaned up first (see dir_swap.h). unpack.check, when given, watches the download and must
// accept the archive too.
Error downloadZipToDir(const ghAsset* asset, const std::string& targetDir, const std::string& token,
                       const ProgressFunc& progress, const UnpackOptions& unpack = {},
                       const DownloadOptions& opts = {});

}  // namespace ov
