#include "selfupdate/launcher_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/buildinfo.h"
#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/strings.h"
#include "core/try.h"
#include "install/game_update.h"
#include "install/locate.h"
#include "selfupdate/relaunch.h"

namespace ov {
namespace {

std::string normalisedVersion(const std::string& s) {
    std::string v = toLowerASCII(trimSpace(s));
    if (!v.empty() && v[0] == 'v') v.erase(0, 1);
    return v;
}

// The marker only saves downloads; a failed write means the next start downloads again.
void writeMarker(const std::string& marker, const std::string& tag) {
    (void)writeFile(marker, tag + "\n", 0644);
}

}  // namespace

bool sameRelease(const std::string& version, const std::string& tag) {
    std::string v = normalisedVersion(version);
    if (v.empty() || v == "dev") return false;
    return v == normalisedVersion(tag);
}

bool filesIdentical(const std::string& a, const std::string& b) {
    Result<SHA256Digest> da = fileSHA256(a);
    if (!da) return false;
    Result<SHA256Digest> db = fileSHA256(b);
    if (!db) return false;
    return *da == *db;
}

Error maybeSelfUpdate(const std::string& tag, const ghAsset& asset, const std::string& exe,
                      const std::string& token, const ReleaseSignatures& signatures,
                      const SelfUpdateOptions& options) {
    const std::string dir = dirName(exe);
    const std::string marker = joinPath(dir, kLauncherMarkerName);

    if (sameRelease(options.currentVersion, tag)) {
        writeMarker(marker, tag);
        return {};
    }
    // Case counts, surrounding white space does not: the marker is read trimmed, and a tag with
    // a stray blank must not fetch the same launcher at every start.
    if (readTrim(marker) == trimSpace(tag)) return {};

    logf("Updating launcher…");
    const std::string scratch = joinPath(dir, kLauncherScratchName);
    // The scratch folder never outlives this call, whatever goes wrong in it.
    ScopeExit removeScratch([&] { (void)removeAll(scratch); });

    std::unique_ptr<ArchiveCheck> signedBy = TRY(signatures.archiveCheck(asset));
    DownloadOptions opts;
    opts.resumeDir = joinPath(dir, kResumeFolderName);
    if (Error e = downloadZipToDir(&asset, scratch, token, options.progress,
                                   {.release = tag, .check = signedBy.get()}, opts)) {
        return e;
    }

    const std::string fresh = findLauncherBinary(scratch);
    if (fresh.empty()) return Error("zip had no binary");

    if (filesIdentical(exe, fresh)) {
        writeMarker(marker, tag);
        (void)removeAll(scratch);
        logf("Launcher already matches %s", tag.c_str());
        return {};
    }

    std::string bytes = TRY(readFile(fresh));
    (void)removeAll(scratch);

    // Written under a temporary name and renamed into place, so a failed write never leaves a
    // partial "<exe>.new" for the next start to swap in.
    const std::string staged = exe + ".new";
    TRY(writeFileAtomic(staged, bytes, 0755));

    writeMarker(marker, tag);

    if (!options.restart) {
        logf("Launcher update staged for next start");
        return {};
    }
    logf("Launcher updated. Restarting…");
    // A launcher that cannot start is replaced by the previous one again, but the marker keeps
    // naming this release, so the same broken release is not fetched at every start.
    if (Error e = relaunchReplaced(
            exe, staged, {.tag = tag, .args = options.relaunchArgs, .lock = options.rootLock})) {
        return Error::wrap("restart failed, continuing with this launcher: ", e);
    }
    exitProcess(0);
}

void applyLauncherRelease(const launcherEnv& env, const ghRelease* release,
                          const SelfUpdateOptions& options) {
    if (release == nullptr) return;
    const ghAsset* asset = findAsset(release, assetNames().launcher);
    if (asset == nullptr) return;
    ReleaseSignatures signatures(env.releaseKey, *release, env.token);
    if (Error e =
            maybeSelfUpdate(release->TagName, *asset, env.exe, env.token, signatures, options)) {
        logf("launcher update skipped: %s", e.message().c_str());
    }
}

}  // namespace ov
