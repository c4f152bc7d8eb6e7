// Asset downloads: straight to disk with progress, handed over only once the file is whole and
// proven. Writing it anywhere else (unpacking, swapping folders) is the installer's job.
//
// Downloaded archives are untrusted: a "sha256:" digest that the release lists for the asset is
// checked before the file is handed over, and so is the publisher's signature where a check asks
// for it (asset_signature.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/progress.h"
#include "release/downloads_dir.h"
#include "release/github.h"
#include "release/release_assets.h"
#include "transfer/fetch_resumable.h"

namespace ov {

// Watches one download as a link of its byte chain (it sees every byte of the archive in order
// as it arrives, and forgets them on reset when the download starts over), then judges the
// complete file before it is handed over. Any error fails the download as a digest mismatch does.
class ArchiveCheck : public ByteObserver {
  public:
    // path: the complete archive, still in its temporary file or part.
    virtual Error finish(const std::string& path) = 0;
};
// Room for a download where it is written: fits says whether needed more bytes fit into dir,
// filledUp makes the error of a write that found the disk full (needed: the whole file's bytes,
// negative when unknown). Without them nothing is asked and a full disk fails as the write did.
struct DownloadRoom {
    std::function<Error(uint64_t needed, const std::string& dir)> fits;
    std::function<Error(int64_t needed, const std::string& dir)> filledUp;
};

struct DownloadOptions {
    // The root folder's downloads folder (kResumeFolderName, see downloads_dir.h), where the
    // archive is written: as a part that survives the process for an asset with a "sha256:"
    // digest (without one, nothing could prove that pieces fetched in two runs make the right
    // file), else as a temporary file of this run. "" writes a temporary file in the system's
    // temporary folder instead.
    std::string resumeDir;
    DownloadPolicy policy;
    // Further observers of the downloaded bytes, beside the SHA-256 check of the listed digest.
    std::vector<ByteObserver*> observers;
    ArchiveCheck* check = nullptr;  // watches the download and must accept the file; not owned
    DownloadRoom room;
};

// Downloads the asset and hands the complete file, proven by the "sha256:" digest the release
// lists for it and accepted by opts.check, to use, whose error is returned. The file is removed
// once use returns. asset may be null ("no download url"); token is the one it was resolved for.
//
// It is written to a temporary file (exclusive, 0600, removed on every exit): "tmp-<digits>.zip"
// in resumeDir, or "orrin-<digits>.zip" in the system's temporary folder without one. For an
// asset with a "sha256:" digest and a resumeDir it goes instead to "<resumeDir>/<asset name>.part"
// beside a small record of the digest, the size and the server's validator. Such a part outlives
// a failed download, and the next call for the same digest goes on from its end; it is removed
// once the file has been handed over, when the digest changes, when the stitched file does not
// match, and when it does not fit on the disk. A broken transfer is retried as opts.policy says. A
// listed "sha256:" digest must match the whole file; on a mismatch the file is downloaded once
// more from its first byte, and a second mismatch fails.
// What is still missing of the file (by the asset's listed size, and by the length the answer
// announces) must fit as opts.room says where it is written, or nothing more is written; a disk
// that fills up during the download ends it with opts.room's error. Either way nothing of the
// download is kept (a part and its record go too), so the disk is never left full.
Error downloadVerified(const ReleaseAsset* asset, const std::string& token,
                       const ProgressFunc& progress, const DownloadOptions& opts,
                       const std::function<Error(const std::string& path)>& use);

}  // namespace ov
