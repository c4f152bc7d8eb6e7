// Installing a downloaded archive: the archive is unpacked into a scratch folder beside the
// target, which then takes the target's place, so a failed update never touches the installed
// files and the target always names a complete folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "archive/unzip.h"
#include "core/error.h"
#include "core/progress.h"
#include "install/disk_space.h"
#include "install/folder_moves.h"
#include "release/download.h"
#include "release/file_manifest.h"
#include "release/github.h"
#include "release/release_assets.h"

namespace ov {

// What downloadZipToDir says about the archive it unpacks.
struct UnpackOptions {
    std::string release;  // the release's tag, named in a disk-space failure
    // Free space query, for the archive's download and for its unpacking; the file system's when
    // empty.
    FreeSpaceFunc freeSpace;
    ArchiveCheck* check = nullptr;  // watches the download and must accept the archive; not owned
    // Called with the scratch folder once the archive is unpacked into it, and the files written
    // there, before it takes the target's place; an error stops the swap.
    std::function<Error(const std::string& scratch, const std::vector<UnpackedFile>& files)>
        beforeSwap;
    // The player's folders beforeSwap moved into the scratch folder: put back before it is
    // removed on any failure, kept by a swap that succeeds. Not owned; may be null.
    FolderMoves* moves = nullptr;
};

// Replaces targetDir with the content of the archive at archivePath. The files the archive
// unpacks to must fit into the free space beside the target before anything is unpacked (the
// archive itself is already on disk, so the space it takes is not counted again). It is unpacked
// into a fresh scratch folder beside the target, which then takes the target's place; on any
// failure the target is exactly as it was. Scratch folders that a crash left are not touched
// here: the caller cleans them up (cleanStaleScratch, dir_swap.h) before, and keeps other
// processes away from the target and its scratch folders while this runs.
Error unpackToDir(const std::string& archivePath, const std::string& targetDir,
                  const UnpackOptions& unpack);

// Replaces targetDir with the asset's archive content: downloadVerified (release/download.h),
// with unpack's check and the disk's room for unpack.release (diskRoom), then unpackToDir. asset
// may be null. The caller also keeps other processes away from opts.resumeDir while this runs.
Error downloadZipToDir(const ReleaseAsset* asset, const std::string& targetDir,
                       const std::string& token, const ProgressFunc& progress,
                       const UnpackOptions& unpack = {}, const DownloadOptions& opts = {});

// The same for a game published in parts: downloadGameParts (release/archive_parts.h) with the
// disk's room for unpack.release, then unpackToDir. unpack.check is not used: the trusted
// manifest's digests prove every part and the whole archive.
Error downloadPartsToDir(const ReleaseAssets& assets, const FileManifest& manifest,
                         const std::string& targetDir, const std::string& token,
                         const ProgressFunc& progress, const UnpackOptions& unpack = {},
                         const DownloadOptions& opts = {});

}  // namespace ov
