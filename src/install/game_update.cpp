#include "install/game_update.h"

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "install/locate.h"

namespace ov {

AssetNames assetNames(std::string_view os, std::string_view arch) {
    if (os == "darwin") {
        if (arch == "amd64") return {"orrin-vale-macos.zip", "orrin-vale-launcher-macos-amd64.zip"};
        return {"orrin-vale-macos.zip", "orrin-vale-launcher-macos-arm64.zip"};
    }
    return {"orrin-vale-linux.zip", "orrin-vale-launcher-linux.zip"};
}

std::string orDash(const std::string& s) { return s.empty() ? "(none)" : s; }

Error applyGameRelease(const launcherEnv& env, const ghRelease& release, const ProgressFunc& progress) {
    const std::string assetName = assetNames().game;
    const std::string dir = env.installDir();
    const std::string marker = joinPath(dir, ".version");
    const std::string local = readTrim(marker);

    const ghAsset* asset = findAsset(&release, assetName);
    if (asset == nullptr) {
        logf("Release %s has no %s. Trying local install.", release.TagName.c_str(), assetName.c_str());
        return {};
    }
    if (local == release.TagName && gameLooksInstalled(dir)) {
        logf("Game is up to date (%s)", release.TagName.c_str());
        return {};
    }

    logf("Updating game %s → %s", orDash(local).c_str(), release.TagName.c_str());
    if (Error err = downloadZipToDir(asset, dir, env.token, progress, {release.TagName})) {
        return Error::wrap("update game: ", err);
    }
    // A lost marker only means the next start downloads again, so its failure is not reported.
    (void)writeFile(marker, release.TagName + "\n", 0644);
    return {};
}

}  // namespace ov
