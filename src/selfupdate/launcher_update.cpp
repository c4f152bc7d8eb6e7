#include "selfupdate/launcher_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "archive/unzip.h"
#include "core/buildinfo.h"
#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/strings.h"
#include "core/try.h"
#include "install/disk_space.h"
#include "install/game_files.h"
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

// Takes the launcher's executable out of the archive into fresh (mode 0755), in a new scratch
// folder; what an earlier run left there goes first.
Error extractLauncher(const std::string& archive, const std::string& scratch,
                      const std::string& fresh, const std::string& tag) {
    const OpenZip zip = TRY(openZip(archive));
    const std::optional<size_t> entry = findLauncherEntry(zip.targets, currentUmask());
    if (!entry) return Error("zip had no binary");
    TRY(removeAll(scratch));
    TRY(mkdirAll(scratch, 0755));
    TRY(checkDiskSpace(zip.index.entries[*entry].size, scratch, tag));
    TRY(extractEntry(zip, *entry, fresh, 0755));
    if (::chmod(fresh.c_str(), 0755) != 0) return errnoError("chmod", fresh, errno);
    return {};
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

Error maybeSelfUpdate(const std::string& tag, const SignedAsset& asset, const std::string& exe,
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
    opts.check = signedBy.get();
    opts.room = diskRoom(tag);
    // Only the launcher's own entry is taken out, into the scratch folder beside the executable,
    // so that the rename to "<exe>.new" is one step and a failed write never leaves a partial
    // staged file for the next start to swap in.
    const std::string fresh = joinPath(scratch, baseName(exe));
    if (Error e = downloadVerified(&asset.file, token, options.progress, opts,
                                   [&](const std::string& archive) {
                                       return extractLauncher(archive, scratch, fresh, tag);
                                   })) {
        return e;
    }

    if (filesIdentical(exe, fresh)) {
        writeMarker(marker, tag);
        (void)removeAll(scratch);
        logf("Launcher already matches %s", tag.c_str());
        return {};
    }

    const std::string staged = exe + ".new";
    if (::rename(fresh.c_str(), staged.c_str()) != 0) return errnoError("rename", fresh, errno);
    (void)removeAll(scratch);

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

void applyLauncherRelease(const launcherEnv& env, const ReleaseAssets* release,
                          const SelfUpdateOptions& options) {
    if (release == nullptr || !release->launcher) return;
    ReleaseSignatures signatures(env.releaseKey, env.token);
    if (Error e = maybeSelfUpdate(release->tag, *release->launcher, env.exe, env.token, signatures,
                                  options)) {
        logf("launcher update skipped: %s", e.message().c_str());
    }
}

}  // namespace ov
