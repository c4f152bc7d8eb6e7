#include "install/game_update.h"

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/try.h"
#include "install/game_files.h"
#include "install/locate.h"
#include "install/partial_update.h"
#include "release/asset_signature.h"
#include "release/file_manifest.h"

namespace ov {

AssetNames assetNames(std::string_view os, std::string_view arch) {
    if (os == "darwin") {
        if (arch == "amd64") return {"orrin-vale-macos.zip", "orrin-vale-launcher-macos-amd64.zip"};
        return {"orrin-vale-macos.zip", "orrin-vale-launcher-macos-arm64.zip"};
    }
    return {"orrin-vale-linux.zip", "orrin-vale-launcher-linux.zip"};
}

std::string orDash(const std::string& s) { return s.empty() ? "(none)" : s; }

namespace {

// Why no partial update was tried: nothing to log, the update goes on as it always did.
constexpr const char* kNoPartialUpdate = "no partial update";

// Updates only the changed files when the installed game carries a version and the release a
// manifest it vouches for. Returns none when the game folder now holds the release; an error
// with kNoPartialUpdate when none was tried; otherwise why it failed, the game folder untouched.
// No archive is downloaded whole here, so with a release key the manifest's signature stands for
// the archive's: the manifest names the archive's digest and every file's.
Error tryPartialUpdate(const launcherEnv& env, const ghRelease& release, const ghAsset& asset,
                       const std::string& local, const ProgressFunc& progress,
                       const ReleaseSignatures& signatures, bool* planLogged) {
    if (local.empty() || findAsset(&release, manifestAssetName(asset.Name)) == nullptr) {
        return Error(kNoPartialUpdate);
    }
    FileManifest manifest = TRY(fetchTrustedManifest(release, asset, env.token, signatures));
    PartialUpdate job;
    job.dir = env.installDir();
    job.cachePath = joinPath(env.root, kGameFilesCache);
    job.downloadsDir = joinPath(env.root, kResumeFolderName);
    job.fromTag = local;
    job.toTag = release.TagName;
    job.archive = &asset;
    job.manifest = std::move(manifest);
    job.token = env.token;
    job.progress = progress;
    return updateChangedFiles(job, planLogged);
}

}  // namespace

Error applyGameRelease(const launcherEnv& env, const ghRelease& release,
                       const ProgressFunc& progress) {
    const std::string assetName = assetNames().game;
    const std::string dir = env.installDir();
    const std::string marker = joinPath(dir, ".version");
    const std::string local = readTrim(marker);

    const ghAsset* asset = findAsset(&release, assetName);
    if (asset == nullptr) {
        logf("Release %s has no %s. Trying local install.", release.TagName.c_str(),
             assetName.c_str());
        return {};
    }
    // Surrounding white space counts on neither side (the marker is read trimmed): a tag with a
    // stray blank would otherwise download the game again at every start. Case does count.
    if (local == trimSpace(release.TagName) && gameLooksInstalled(dir)) {
        logf("Game is up to date (%s)", release.TagName.c_str());
        return {};
    }

    ReleaseSignatures signatures(env.releaseKey, release, env.token);
    bool planLogged = false;
    if (Error why =
            tryPartialUpdate(env, release, *asset, local, progress, signatures, &planLogged);
        !why) {
        (void)writeFile(marker, release.TagName + "\n", 0644);
        return {};
    } else if (!why.is(kNoPartialUpdate)) {
        logf("Fetching only the changed files did not work (%s); downloading the whole game",
             why.message().c_str());
    }

    if (!planLogged) logf("Updating game %s → %s", orDash(local).c_str(), release.TagName.c_str());
    Result<std::unique_ptr<ArchiveCheck>> signedBy = signatures.archiveCheck(*asset);
    if (!signedBy) return Error::wrap("update game: ", signedBy.error());
    DownloadOptions opts;
    opts.resumeDir = joinPath(env.root, kResumeFolderName);
    if (Error err =
            downloadZipToDir(asset, dir, env.token, progress,
                             {.release = release.TagName, .check = signedBy->get()}, opts)) {
        return Error::wrap("update game: ", err);
    }
    // A lost marker only means the next start downloads again, so its failure is not reported.
    (void)writeFile(marker, release.TagName + "\n", 0644);
    return {};
}

}  // namespace ov
