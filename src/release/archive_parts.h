// The release's game archive as the launcher fetches it: the one asset "<game>", or, for a game
// too big for one asset, its parts "<game>.001", "<game>.002", ... that the trusted manifest
// lists (file_manifest.h). Every step that reads the archive (per-file and per-chunk updates,
// repair, the whole install) goes through this, so the parts are one archive to all of them.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "core/progress.h"
#include "release/download.h"
#include "release/file_manifest.h"
#include "release/release_assets.h"
#include "transfer/archive_source.h"

namespace ov {

// Whether the release publishes its game in parts.
bool gameInParts(const ReleaseAssets& assets);

// The text a release in parts is refused with when no trusted manifest says what its parts are.
std::string partsNeedManifest(const ReleaseAssets& assets);

// The game archive of the release, for requests made with token: the whole asset as one part
// (manifest may then be null), or the parts manifest lists, each found in the release. A part
// the release lacks, or lists with another size or digest than the manifest, fails naming it.
Result<ArchiveSource> gameArchiveSource(const ReleaseAssets& assets, const FileManifest* manifest,
                                        const std::string& token);

// The whole archive of a game in parts, for an install from scratch: the parts are downloaded one
// after another (each resumable as downloadVerified's are, and proven by the manifest's SHA-256
// for it) and appended to one file, which is proven by the manifest's archive_sha256 and handed
// to use. With opts.resumeDir, that file too is kept across runs ("<game>.part"), so a run cut
// short goes on with the part it was fetching. progress counts over the whole archive.
Error downloadGameParts(const ReleaseAssets& assets, const FileManifest& manifest,
                        const std::string& token, const ProgressFunc& progress,
                        const DownloadOptions& opts,
                        const std::function<Error(const std::string& path)>& use);

}  // namespace ov
