#include "install/game_update.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/chunker.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "core/try.h"
#include "install/game_files.h"
#include "install/installed_check.h"
#include "install/installed_record.h"
#include "install/locate.h"
#include "install/partial_update.h"
#include "install/player_files.h"
#include "install/stream_install.h"
#include "install/unpack_to_dir.h"
#include "install/update_plan.h"
#include "install/update_route.h"
#include "release/archive_parts.h"
#include "release/asset_signature.h"
#include "release/chunk_index.h"
#include "release/file_manifest.h"
#include "release/kept_manifest.h"
#include "rootdir/root_names.h"

namespace ov {

std::string orDash(const std::string& s) { return s.empty() ? "(none)" : s; }

namespace {

// Records the files just installed as the game's own, with the digests taken while unpacking,
// and with the chunks the manifest (when there is one) lists for a file of that very digest.
// The player's copies of files the player may edit are recorded at the digest the release
// shipped, which no stamp matches: they are the player's, yet still tell what the release had.
void recordInstalled(const std::string& dir, const std::string& cachePath,
                     const std::vector<UnpackedFile>& files, const FileManifest* manifest,
                     const std::vector<std::string>& playersCopies) {
    std::map<std::string, const ManifestEntry*> chunked;
    if (manifest != nullptr) {
        if (Result<std::vector<FileTarget>> targets = manifestTargets(*manifest)) {
            for (const FileTarget& t : *targets) {
                const ManifestEntry& e = manifest->entries[t.index];
                if (!t.dir && !e.chunks.empty()) chunked[t.path] = &e;
            }
        }
    }
    HashCache record;
    for (const UnpackedFile& f : files) {
        if (std::find(playersCopies.begin(), playersCopies.end(), f.path) != playersCopies.end()) {
            record.putShipped(f.path, f.sha256);
            continue;
        }
        Result<FileStamp> st = stampOf(joinPath(dir, f.path));
        if (!st) continue;
        auto it = chunked.find(f.path);
        if (it != chunked.end() && it->second->sha256 == f.sha256 && chunkedLikeUs(*it->second)) {
            record.putChunks(f.path, *st, f.sha256, fileChunksOf(*it->second));
        } else {
            record.put(f.path, *st, f.sha256);
        }
    }
    (void)record.save(cachePath);
}

void logPlayerFiles(size_t kept) {
    if (kept > 0) logf("Player files kept in the game folder: %s", groupedCount(kept).c_str());
}

std::string distrustLine(const ReleaseAssets& release) {
    return trimSpace(release.tag) + " " + release.manifest->file.digest.hex + "\n";
}

// Whether an earlier start found this very manifest at odds with its archive.
bool manifestDistrusted(const std::string& root, const ReleaseAssets& release) {
    if (!release.manifest) return false;
    Result<std::string> line = readFile(joinPath(root, kDistrustedManifest));
    return line && *line == distrustLine(release);
}

// The first file the archive unpacked to other content than the manifest lists, or "".
std::string firstDisagreement(const FileManifest& manifest,
                              const std::vector<UnpackedFile>& files) {
    Result<std::vector<FileTarget>> targets = manifestTargets(manifest);
    if (!targets) return "";
    std::map<std::string, const std::string*> listed;
    for (const FileTarget& t : *targets) {
        if (!t.dir) listed[t.path] = &t.sha256;
    }
    for (const UnpackedFile& f : files) {
        auto it = listed.find(f.path);
        if (it != listed.end() && *it->second != f.sha256) return f.path;
    }
    return "";
}

// Says once that the manifest is wrong, and keeps later starts from acting on it.
void distrustManifest(const std::string& root, const ReleaseAssets& release,
                      const std::string& path) {
    logf("The release's file list disagrees with its archive for %s; it is not used for %s again",
         path.c_str(), release.tag.c_str());
    (void)writeFile(joinPath(root, kDistrustedManifest), distrustLine(release), 0644);
}

// A game in parts needs its trusted manifest and every part; without them nothing changes, and
// an installed game starts as it would with a release that has no game.
Error refuseParts(const std::string& dir, const Error& why) {
    if (!gameLooksInstalled(dir)) return Error::wrap("update game: ", why);
    logf("%s. Starting the installed game.", why.message().c_str());
    return {};
}

Error noTrustedManifest(const ReleaseAssets& release, const Error& why) {
    if (!why) return Error(partsNeedManifest(release));
    return Error::wrap(partsNeedManifest(release) + ": ", why);
}

const ReleaseAsset* chunkIndexOf(const ReleaseAssets& release) {
    return release.chunkIndex ? &*release.chunkIndex : nullptr;
}

// One update of the game folder to a release: what is known so far, which the route chooser
// reads, and what the routes share.
struct Update {
    Update(const GameUpdateSettings& env, const ReleaseAssets& release,
           const ProgressFunc& progress)
        : env(env),
          release(release),
          progress(progress),
          dir(env.installDir()),
          marker(joinPath(dir, kGameVersionName)),
          cachePath(joinPath(env.root, kGameFilesCache)),
          movedDir(joinPath(joinPath(env.root, kPlayerFilesMovedName), release.tag)),
          recordPath(joinPath(env.root, kInstalledRecordName)),
          local(readTrim(marker)),
          signatures(env.releaseKey, env.token),
          moves(env.root) {}

    const GameUpdateSettings& env;
    const ReleaseAssets& release;
    const ProgressFunc& progress;
    const std::string dir, marker, cachePath, movedDir, recordPath;
    const std::string local;  // the installed release's tag, "" for none
    ReleaseSignatures signatures;
    // The digest cache as on disk when the update starts (the installed check adds the digests it
    // takes, and saves them).
    HashCache record;
    // Which files are the installed release's; from an older launcher, its digest cache said so.
    InstalledRecord owned;
    // The release's file manifest as fetched. Files are checked by it only while it is trusted;
    // its list of parts stays good either way.
    std::optional<FileManifest> manifest;
    RouteFacts facts;
    Error fetchWhy;           // why the manifest could not be fetched
    Error partsWhy;           // why the manifest's list of parts does not match the release
    Error rangedWhy;          // why a route by range requests did not work, not yet said
    bool planLogged = false;  // a route said what it updates
    bool disagrees = false;   // the manifest proved wrong during this update
    bool downloadBegun = false;
    std::unique_ptr<ArchiveCheck> signedBy;  // the publisher's signature of the whole archive
    FolderMoves moves;

    FileManifest* trusted() { return facts.manifestTrusted ? &*manifest : nullptr; }
    const InstalledRecord* known() const { return owned.loaded() ? &owned : nullptr; }

    void distrust(const std::string& path) {
        distrustManifest(env.root, release, path);
        facts.manifestTrusted = false;
        disagrees = true;
    }
};

// What a route installed, for the tail it shares with the others.
struct Installed {
    bool done = false;      // the new tree is in the game folder's place
    bool recorded = false;  // the route recorded the game's files itself
    std::vector<UnpackedFile> files;
    std::vector<std::string> playersCopyPaths;
    size_t playerFiles = 0;  // files of the player's carried into the new tree
    size_t mended = 0;       // files a repair wrote anew
};

// The manifest, kept from an earlier start or fetched: to check files by when no start found it
// wrong, and for a game in parts to find its parts by even then.
void fetchManifest(Update& u, bool distrusted) {
    if (!u.release.manifest || (distrusted && !u.facts.inParts)) return;
    Result<FileManifest> m =
        keptOrFetchedManifest(u.release, u.env.token, u.signatures, keptManifestPath(u.env.root));
    if (!m) {
        u.fetchWhy = m.error();
        return;
    }
    u.manifest = std::move(*m);
    u.facts.manifestTrusted = !distrusted;
    if (u.facts.inParts) {
        Result<ArchiveSource> source = gameArchiveSource(u.release, &*u.manifest, u.env.token);
        u.facts.partsListed = source.ok();
        if (!source) u.partsWhy = source.error();
    }
}

// The installed release's files checked against the manifest. False when they could not be
// checked: the game then starts as it is.
bool checkInstalledFiles(Update& u) {
    Result<InstalledState> state = u.manifest
                                       ? checkInstalled(u.dir, *u.manifest, u.record, u.cachePath)
                                       : Result<InstalledState>(u.fetchWhy);
    if (!state) {
        logf("Game is up to date (%s); its files could not be checked (%s)", u.release.tag.c_str(),
             state.error().message().c_str());
        return false;
    }
    if (state->modesFixed > 0) {
        logf("Set back the permission bits of %s game files",
             groupedCount(state->modesFixed).c_str());
    }
    u.facts.damaged = state->damaged;
    return true;
}

// What the release and the installed game say before a route is chosen. False when the start
// goes on with the installed game as it is.
bool learnFacts(Update& u) {
    RouteFacts& f = u.facts;
    f.hasGame = u.release.game || !u.release.gameParts.empty();
    f.inParts = gameInParts(u.release);
    f.installedAny = !u.local.empty();
    // Surrounding white space counts on neither side (the marker is read trimmed): a tag with a
    // stray blank would otherwise download the game again at every start. Case does count.
    f.installedThis = u.local == trimSpace(u.release.tag) && gameLooksInstalled(u.dir);
    if (!f.hasGame) return true;
    const bool distrusted = u.release.manifest && manifestDistrusted(u.env.root, u.release);
    const bool vouched = u.release.manifest && !distrusted;
    // Without a manifest to check it by, the installed release is taken as it is.
    if (f.installedThis && !vouched) return true;
    u.record = HashCache::load(u.cachePath);
    u.owned = InstalledRecord::load(u.recordPath, u.cachePath);
    fetchManifest(u, distrusted);
    return !f.installedThis || checkInstalledFiles(u);
}

// Once for the routes that bring the archive's bytes: the plan line, and the publisher's
// signature of the archive (fetched and checked before any of its bytes).
Error beginDownload(Update& u) {
    if (u.downloadBegun) return {};
    u.downloadBegun = true;
    if (!u.planLogged) {
        logf("Updating game %s → %s", orDash(u.local).c_str(), u.release.tag.c_str());
    }
    if (u.release.game) u.signedBy = TRY(u.signatures.archiveCheck(*u.release.game));
    return {};
}

// The tail every route shares, first half, run on the complete new tree before it takes the game
// folder's place: the tree must hold a game that starts and agree with a trusted manifest, and
// the player's files are carried into it.
Error verifyAndCarry(Update& u, bool repair, const std::string& scratch,
                     const std::vector<UnpackedFile>& files, Installed* out) {
    // A release that cannot start would replace one that can.
    if (!gameLooksInstalled(scratch)) {
        return Error("the archive holds no game executable; the installed game stays");
    }
    if (const FileManifest* m = u.trusted()) {
        if (std::string path = firstDisagreement(*m, files); !path.empty()) u.distrust(path);
    }
    const InstalledRecord* record = u.known();
    if (const FileManifest* m = u.trusted()) {
        const std::vector<FileTarget> targets = TRY(manifestTargets(*m));
        const std::vector<PlayersCopy> copies = TRY(playersCopies(
            u.dir, targets, record, repair, [&](const std::string& path) -> Result<std::string> {
                SHA256Digest d = TRY(fileSHA256(joinPath(u.dir, path)));
                return hexDigest(d);
            }));
        TRY(keepPlayersCopies(u.dir, scratch, targets, copies));
        for (const PlayersCopy& k : copies) out->playersCopyPaths.push_back(targets[k.target].path);
    }
    // The installed release's own files are known from the last install; a repair keeps
    // everything the manifest does not name.
    CarryOptions carry{.record = repair ? nullptr : record,
                       .keepUnknown = repair,
                       .movedDir = u.movedDir,
                       .moves = &u.moves};
    out->playerFiles = TRY(carryPlayerFiles(u.dir, scratch, carry)).kept;
    out->files = files;
    return {};
}

// The tail's last step, after the swap: the marker, the record of the game's files, the log.
void finishInstall(Update& u, const RoutePlan& plan, const Installed& done) {
    // A lost marker or record only means the next start does more work, so neither failure is
    // reported.
    (void)writeFile(u.marker, u.release.tag + "\n", 0644);
    if (!done.recorded) {
        // The chunk lists of what was just unpacked, a small fraction of the archive, spare the
        // next update from cutting the large files; without them it cuts them then.
        if (FileManifest* m = u.trusted()) {
            if (Error e = fillChunkLists(chunkIndexOf(u.release), u.env.token, *m)) {
                logf("No chunk lists for the installed files (%s)", e.message().c_str());
            }
        }
        recordInstalled(u.dir, u.cachePath, done.files, u.trusted(), done.playersCopyPaths);
        InstalledRecord nowOwned;
        for (const UnpackedFile& f : done.files) nowOwned.add(f.path, f.sha256);
        (void)nowOwned.save(u.recordPath);
    }
    logPlayerFiles(done.playerFiles);
    if (plan.repair && !u.disagrees && done.mended > 0) {
        logf("Repaired %s game files", groupedCount(done.mended).c_str());
    }
}

UnpackOptions unpackOptions(Update& u, const RoutePlan& plan, Installed* out) {
    UnpackOptions unpack{.release = u.release.tag, .check = u.signedBy.get(), .moves = &u.moves};
    unpack.beforeSwap = [&u, repair = plan.repair, out](const std::string& scratch,
                                                        const std::vector<UnpackedFile>& files) {
        return verifyAndCarry(u, repair, scratch, files, out);
    };
    return unpack;
}

// Only what changed, by range requests. No archive is downloaded whole here, so with a release
// key the manifest's signature stands for the archive's: the manifest names the archive's digest
// and every file's. A failure is no error: the whole archive comes next.
Error updateChanged(Update& u, const RoutePlan& plan, Installed* out) {
    PartialUpdate job;
    job.dir = u.dir;
    job.cachePath = u.cachePath;
    job.cache = &u.record;
    job.record = u.known();
    job.recordPath = u.recordPath;
    job.downloadsDir = joinPath(u.env.root, kResumeFolderName);
    job.fromTag = u.local;
    job.toTag = u.release.tag;
    job.manifest = *u.manifest;
    job.chunkIndex = chunkIndexOf(u.release);
    job.token = u.env.token;
    job.progress = u.progress;
    job.repair = plan.repair;
    job.movedDir = u.movedDir;
    job.moves = &u.moves;
    PartialOutcome outcome;
    Error e;
    if (Result<ArchiveSource> source = gameArchiveSource(u.release, &*u.manifest, u.env.token)) {
        job.archive = std::move(*source);
        e = updateChangedFiles(job, &outcome);
    } else {
        e = source.error();
    }
    u.planLogged = u.planLogged || outcome.planLogged;
    if (!outcome.disagreeing.empty()) u.distrust(outcome.disagreeing);
    if (e) {
        u.facts.changedFilesFailed = true;
        u.rangedWhy = e;
        return {};
    }
    *out = Installed{.done = true,
                     .recorded = true,
                     .playerFiles = outcome.playerFiles,
                     .mended = outcome.changed};
    return {};
}

// A first install streamed out of the archive, each file checked by the manifest as it is
// written, so no archive is stored. A manifest found wrong, or a server that ignores ranges,
// leaves the whole archive to come next.
Error streamArchive(Update& u, const RoutePlan& plan, Installed* out) {
    TRY(beginDownload(u));
    // With the chunk lists at hand a large file comes in pieces over every connection; without
    // them it comes whole over one.
    if (Error e = fillChunkLists(chunkIndexOf(u.release), u.env.token, *u.manifest)) {
        logf("No chunk lists; large files come whole (%s)", e.message().c_str());
    }
    const UnpackOptions unpack = unpackOptions(u, plan, out);
    StreamInstall job;
    job.root = u.env.root;
    job.dir = u.dir;
    job.release = u.release.tag;
    job.source = TRY(gameArchiveSource(u.release, &*u.manifest, u.env.token));
    job.manifest = &*u.manifest;
    job.progress = u.progress;
    job.beforeSwap = unpack.beforeSwap;
    StreamOutcome how;
    const Error err = streamInstall(job, &how);
    if (!how.disagreeing.empty()) u.distrust(how.disagreeing);
    if (!err) {
        out->done = true;
    } else if (!how.disagreeing.empty()) {
        logf("Downloading the whole archive, proven by its own digest");
    } else if (how.rangesIgnored) {
        u.facts.rangesServed = false;
        logf("The server ignores range requests; downloading the whole archive");
    } else {
        return err;
    }
    return {};
}

// The whole archive, or all its parts joined, downloaded and proven by the archive's digest
// (and the publisher's signature), then unpacked.
Error downloadArchive(Update& u, const RoutePlan& plan, Installed* out) {
    // Said once, whichever step of the way by ranges did not work.
    if (const Error& why = u.rangedWhy ? u.rangedWhy : u.fetchWhy; why) {
        logf(u.facts.installedAny
                 ? "Fetching only the changed files did not work (%s); downloading the whole game"
                 : "The release's file list could not be used (%s); downloading the whole game",
             why.message().c_str());
    }
    TRY(beginDownload(u));
    DownloadOptions opts;
    opts.resumeDir = joinPath(u.env.root, kResumeFolderName);
    const UnpackOptions unpack = unpackOptions(u, plan, out);
    TRY(plan.route == Route::Parts ? downloadPartsToDir(u.release, *u.manifest, u.dir, u.env.token,
                                                        u.progress, unpack, opts)
                                   : downloadZipToDir(&u.release.game->file, u.dir, u.env.token,
                                                      u.progress, unpack, opts));
    dropStreamScratch(u.env.root);
    out->done = true;
    out->mended = u.facts.damaged;
    return {};
}

// Runs the route chosen; Installed::done says whether it installed the release.
Error runRoute(Update& u, const RoutePlan& plan, Installed* out) {
    switch (plan.route) {
        case Route::ChangedFiles:
            return updateChanged(u, plan, out);
        case Route::Stream:
            return streamArchive(u, plan, out);
        case Route::Whole:
        case Route::Parts:
            return downloadArchive(u, plan, out);
        default:
            return Error("no route installs the game");
    }
}

}  // namespace

Error applyGameRelease(const GameUpdateSettings& env, const ReleaseAssets& release,
                       const ProgressFunc& progress) {
    Update u(env, release, progress);
    if (!learnFacts(u)) return {};
    bool checkedFolders = false;
    // Each route that does not work rules itself out in the facts, so this ends.
    for (;;) {
        const RoutePlan plan = chooseRoute(u.facts);
        switch (plan.route) {
            case Route::NoGame:
                logf("Release %s has no %s. Trying local install.", release.tag.c_str(),
                     release.names.game.c_str());
                return {};
            case Route::UpToDate:
                logf("Game is up to date (%s)", release.tag.c_str());
                return {};
            case Route::RefuseParts:
                return refuseParts(
                    u.dir, u.manifest ? u.partsWhy : noTrustedManifest(release, u.fetchWhy));
            default:
                break;
        }
        // A folder of the player's that cannot be moved would fail the update only after the
        // whole download: find out first.
        if (!checkedFolders) {
            checkedFolders = true;
            if (Error e = checkFoldersMovable(env.root, u.dir, u.known())) {
                return Error::wrap("update game: ", e);
            }
        }
        Installed done;
        if (Error e = runRoute(u, plan, &done)) return Error::wrap("update game: ", e);
        if (done.done) {
            finishInstall(u, plan, done);
            return {};
        }
    }
}

}  // namespace ov
