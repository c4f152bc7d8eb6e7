/*
 * Unpacks an archive into a scratch folder and swaps that in for the target, which is thus
 * replaced only by a fully unpacked tree. Both download functions pass unpackToDir as the callback
 * that receives the archive's path. An error at one step skips the rest.
 */
#include "install/unpack_to_dir.h"

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/try.h"
#include "install/dir_swap.h"
#include "release/archive_parts.h"

namespace ov {

Error unpackToDir(const std::string& archivePath, const std::string& targetDir,
                  const UnpackOptions& unpack) {
    uint64_t needed = TRY(unpackedSize(archivePath));
    std::string scratch = TRY(makeScratchDir(targetDir));
    // Runs on every early return below. With moves set, the scratch tree is deleted only if
    // putBack succeeds; otherwise it stays on disk.
    ScopeExit removeScratch([&] {
        if (unpack.moves == nullptr || unpack.moves->putBack()) (void)removeAll(scratch);
    });
    // Asked once the scratch folder exists, as the target's parent may only just have been made.
    if (Error e = checkDiskSpace(needed, dirName(scratch), unpack.release, unpack.freeSpace)) {
        return e;
    }
    std::vector<UnpackedFile> files;
    // The file list is gathered only when beforeSwap is there to read it.
    TRY(unzip(archivePath, scratch, unpack.beforeSwap ? &files : nullptr));
    if (unpack.beforeSwap) {
        TRY(unpack.beforeSwap(scratch, files));
    }
    TRY(replaceDir(scratch, targetDir));
    // Dismissed only after the swap succeeded, so a failed swap still puts moves back and cleans
    // up, while a finished one never reaches putBack.
    removeScratch.dismiss();
    if (unpack.moves != nullptr) unpack.moves->done();
    return {};
}

Error downloadZipToDir(const ReleaseAsset* asset, const std::string& targetDir,
                       const std::string& token, const ProgressFunc& progress,
                       const UnpackOptions& unpack, const DownloadOptions& opts) {
    DownloadOptions fetch = opts;
    fetch.check = unpack.check;
    // This concerns the download; unpackToDir checks the disk again for the unpacked size.
    fetch.room = diskRoom(unpack.release, unpack.freeSpace);
    return downloadVerified(asset, token, progress, fetch, [&](const std::string& path) {
        return unpackToDir(path, targetDir, unpack);
    });
}

Error downloadPartsToDir(const ReleaseAssets& assets, const FileManifest& manifest,
                         const std::string& targetDir, const std::string& token,
                         const ProgressFunc& progress, const UnpackOptions& unpack,
                         const DownloadOptions& opts) {
    DownloadOptions fetch = opts;
    fetch.room = diskRoom(unpack.release, unpack.freeSpace);
    return downloadGameParts(assets, manifest, token, progress, fetch,
                             [&](const std::string& path) {
                                 // A copy, as the caller's options are const: beforeSwap, moves,
                                 // release and freeSpace carry over unchanged.
                                 UnpackOptions whole = unpack;
                                 whole.check = nullptr;
                                 return unpackToDir(path, targetDir, whole);
                             });
}

}  // namespace ov
