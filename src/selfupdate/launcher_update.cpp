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
#include "install/dir_swap.h"
#include "install/disk_space.h"
#include "install/game_files.h"
#include "install/game_update.h"
#include "install/locate.h"
#include "rootdir/root_names.h"
#include "selfupdate/app_bundle.h"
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

// The one bundle the launcher archive unpacked to in dir: the archive holds "<X>.app/" and
// nothing beside it.
Result<std::string> onlyBundleIn(const std::string& dir) {
    std::vector<std::string> names = TRY(namesIn(dir));
    if (names.size() != 1 || !hasSuffix(names[0], ".app") ||
        !isDirectory(joinPath(dir, names[0]))) {
        return Error("the launcher archive does not hold exactly one application bundle");
    }
    return joinPath(dir, names[0]);
}

// Whether two bundles hold the same launcher. The executable's signature seals the bundle's
// resources through Contents/_CodeSignature/CodeResources, so those three files tell; Info.plist
// is compared as well for bundles that are not signed.
bool bundlesIdentical(const std::string& a, const std::string& b, const std::string& exeName) {
    for (const std::string& rel : {"Contents/MacOS/" + exeName, std::string("Contents/Info.plist"),
                                   std::string("Contents/_CodeSignature/CodeResources")}) {
        const std::string pa = joinPath(a, rel), pb = joinPath(b, rel);
        if (!pathExists(pa) && !pathExists(pb)) continue;
        if (!filesIdentical(pa, pb)) return false;
    }
    return true;
}

// The launcher step of a bundled launcher: the archive is unpacked beside the running bundle,
// checked to be a bundle of this launcher, and staged there whole (app_bundle.h).
Error updateBundle(const std::string& tag, const SignedAsset& asset, const std::string& exe,
                   const std::string& token, const ReleaseSignatures& signatures,
                   const SelfUpdateOptions& options, const std::string& marker) {
    const std::string& bundle = options.bundle;
    const std::string exeName = baseName(exe);
    const std::string staged = stagedBundlePath(bundle);
    // Unpacking folders a killed run left beside the bundle.
    TRY(cleanStaleScratch(staged));
    std::string unpacked;
    ScopeExit removeUnpacked([&] {
        if (!unpacked.empty()) (void)removeAll(unpacked);
    });

    std::unique_ptr<ArchiveCheck> signedBy = TRY(signatures.archiveCheck(asset));
    DownloadOptions opts;
    opts.resumeDir = joinPath(options.root, kResumeFolderName);
    opts.check = signedBy.get();
    opts.room = diskRoom(tag);
    if (Error e = downloadVerified(&asset.file, token, options.progress, opts,
                                   [&](const std::string& archive) -> Error {
                                       if (!unpacked.empty()) TRY(removeAll(unpacked));
                                       unpacked = TRY(makeScratchDir(staged));
                                       const uint64_t size = TRY(unpackedSize(archive));
                                       TRY(checkDiskSpace(size, unpacked, tag));
                                       return unzip(archive, unpacked);
                                   })) {
        return e;
    }
    const std::string fresh = TRY(onlyBundleIn(unpacked));
    TRY(checkBundle(fresh, exeName));

    if (bundlesIdentical(bundle, fresh, exeName)) {
        writeMarker(marker, tag);
        logf("Launcher already matches %s", tag.c_str());
        return {};
    }
    TRY(removeAll(staged));
    if (::rename(fresh.c_str(), staged.c_str()) != 0) return errnoError("rename", fresh, errno);
    // Now empty; gone before a restart ends this process.
    (void)removeAll(unpacked);
    unpacked.clear();
    writeMarker(marker, tag);

    if (!options.restart) {
        logf("Launcher update staged for next start");
        return {};
    }
    logf("Launcher updated. Restarting…");
    if (Error e = relaunchReplacedBundle(
            bundle, exeName,
            {.tag = tag, .args = options.relaunchArgs, .lock = options.rootLock})) {
        return Error::wrap("restart failed, continuing with this launcher: ", e);
    }
    exitProcess(0);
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
    const std::string dir = options.root.empty() ? dirName(exe) : options.root;
    const std::string marker = joinPath(dir, kLauncherMarkerName);

    if (sameRelease(options.currentVersion, tag)) {
        writeMarker(marker, tag);
        return {};
    }
    // Case counts, surrounding white space does not: the marker is read trimmed, and a tag with
    // a stray blank must not fetch the same launcher at every start.
    if (readTrim(marker) == trimSpace(tag)) return {};

    logf("Updating launcher…");
    if (!options.bundle.empty()) {
        return updateBundle(tag, asset, exe, token, signatures, options, marker);
    }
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

    const std::string staged = exe + kStagedSuffix;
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
    // Said once at start; nothing could be put in place here.
    if (!env.selfUpdateBlocked.empty()) return;
    ReleaseSignatures signatures(env.releaseKey, env.token);
    SelfUpdateOptions placed = options;
    placed.root = env.root;
    placed.bundle = env.bundle;
    if (Error e = maybeSelfUpdate(release->tag, *release->launcher, env.exe, env.token, signatures,
                                  placed)) {
        logf("launcher update skipped: %s", e.message().c_str());
    }
}

}  // namespace ov
