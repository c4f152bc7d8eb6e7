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
#include "release/archive_parts.h"
#include "release/asset_signature.h"
#include "release/chunk_index.h"
#include "release/file_manifest.h"
#include "release/kept_manifest.h"

namespace ov {

std::string orDash(const std::string& s) { return s.empty() ? "(none)" : s; }

namespace {

// How the attempt to fetch only the changed files ended. Not tried is no failure: nothing is
// logged and the whole archive is downloaded as it always was.
enum class PartialResult { NotTried, Done, Failed };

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

// A first install streamed out of the archive, whole or in parts.
Error streamGame(const GameUpdateSettings& env, const ReleaseAssets& release,
                 const FileManifest& manifest, const ProgressFunc& progress,
                 const UnpackOptions& unpack, StreamOutcome* out) {
    StreamInstall job;
    job.root = env.root;
    job.dir = env.installDir();
    job.release = release.tag;
    job.source = TRY(gameArchiveSource(release, &manifest, env.token));
    job.manifest = &manifest;
    job.progress = progress;
    job.freeSpace = unpack.freeSpace;
    job.beforeSwap = unpack.beforeSwap;
    return streamInstall(job, out);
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

}  // namespace

Error applyGameRelease(const GameUpdateSettings& env, const ReleaseAssets& release,
                       const ProgressFunc& progress) {
    const std::string& assetName = release.names.game;
    const std::string dir = env.installDir();
    const std::string marker = joinPath(dir, ".version");
    const std::string cachePath = joinPath(env.root, kGameFilesCache);
    const std::string keptManifest = keptManifestPath(env.root);
    const std::string local = readTrim(marker);

    if (!release.game && release.gameParts.empty()) {
        logf("Release %s has no %s. Trying local install.", release.tag.c_str(), assetName.c_str());
        return {};
    }
    ReleaseSignatures signatures(env.releaseKey, env.token);
    // A manifest the release vouches for lets an update fetch only what changed, and lets an
    // installed release be checked; without one both go on as before.
    const bool listsManifest =
        release.manifest.has_value() && !manifestDistrusted(env.root, release);
    std::optional<FileManifest> manifest;

    // Surrounding white space counts on neither side (the marker is read trimmed): a tag with a
    // stray blank would otherwise download the game again at every start. Case does count.
    const bool sameRelease = local == trimSpace(release.tag) && gameLooksInstalled(dir);
    if (sameRelease && !listsManifest) {
        logf("Game is up to date (%s)", release.tag.c_str());
        return {};
    }
    // Read once for the whole update. The check below adds the digests it takes (and saves
    // them), so what follows sees the cache as it is on disk then.
    HashCache record = HashCache::load(cachePath);
    // Which files are the installed release's; from an older launcher, the cache said so.
    const std::string recordPath = joinPath(env.root, kInstalledRecordName);
    const InstalledRecord ownedFiles = InstalledRecord::load(recordPath, cachePath);
    const InstalledRecord* known = ownedFiles.loaded() ? &ownedFiles : nullptr;

    size_t damaged = 0;
    if (sameRelease) {
        Result<FileManifest> m =
            keptOrFetchedManifest(release, env.token, signatures, keptManifest);
        Result<InstalledState> state =
            m ? checkInstalled(dir, *m, record, cachePath) : Result<InstalledState>(m.error());
        if (!state) {
            logf("Game is up to date (%s); its files could not be checked (%s)",
                 release.tag.c_str(), state.error().message().c_str());
            return {};
        }
        if (state->modesFixed > 0) {
            logf("Set back the permission bits of %s game files",
                 groupedCount(state->modesFixed).c_str());
        }
        if (state->damaged == 0) {
            logf("Game is up to date (%s)", release.tag.c_str());
            return {};
        }
        damaged = state->damaged;
        manifest = std::move(*m);
    }
    const bool repair = damaged > 0;

    // A folder of the player's that cannot be moved would fail the update only after the whole
    // download: find out first.
    if (Error e = checkFoldersMovable(env.root, dir, known)) {
        return Error::wrap("update game: ", e);
    }
    FolderMoves moves(env.root);

    PartialOutcome outcome;
    PartialResult partial = PartialResult::NotTried;
    Error why;
    if (!local.empty() && listsManifest) {
        if (!manifest) {
            Result<FileManifest> m =
                keptOrFetchedManifest(release, env.token, signatures, keptManifest);
            if (m) manifest = std::move(*m);
            if (!m) {
                partial = PartialResult::Failed;
                why = m.error();
            }
        }
        // Parts are read through the manifest alone: without it, or with a part missing, a whole
        // download could do no better.
        Result<ArchiveSource> source = manifest ? gameArchiveSource(release, &*manifest, env.token)
                                                : Result<ArchiveSource>(why);
        if (!source && gameInParts(release)) {
            return refuseParts(dir, manifest ? source.error() : noTrustedManifest(release, why));
        }
        if (manifest && !source) {
            partial = PartialResult::Failed;
            why = source.error();
        } else if (manifest) {
            // No archive is downloaded whole here, so with a release key the manifest's signature
            // stands for the archive's: the manifest names the archive's digest and every file's.
            PartialUpdate job;
            job.dir = dir;
            job.cachePath = cachePath;
            job.cache = &record;
            job.record = known;
            job.recordPath = recordPath;
            job.downloadsDir = joinPath(env.root, kResumeFolderName);
            job.fromTag = local;
            job.toTag = release.tag;
            job.archive = std::move(*source);
            job.manifest = *manifest;
            job.chunkIndex = release.chunkIndex ? &*release.chunkIndex : nullptr;
            job.token = env.token;
            job.progress = progress;
            job.repair = repair;
            job.movedDir = joinPath(joinPath(env.root, kPlayerFilesMovedName), release.tag);
            job.moves = &moves;
            why = updateChangedFiles(job, &outcome);
            partial = why ? PartialResult::Failed : PartialResult::Done;
        }
    }
    // What a game in parts is fetched by (see below), kept when the manifest's file list is not.
    std::optional<FileManifest> partsList;
    if (!outcome.disagreeing.empty()) {
        if (gameInParts(release)) partsList = manifest;
        distrustManifest(env.root, release, outcome.disagreeing);
        // The installed files are the archive's own: a repair by that manifest has nothing to
        // mend, and fetching the whole archive would only bring the same files again.
        if (repair) return {};
        manifest.reset();
    }
    if (partial == PartialResult::Done) {
        (void)writeFile(marker, release.tag + "\n", 0644);
        logPlayerFiles(outcome.playerFiles);
        if (repair && outcome.changed > 0) {
            logf("Repaired %s game files", groupedCount(outcome.changed).c_str());
        }
        return {};
    }
    if (partial == PartialResult::Failed) {
        logf("Fetching only the changed files did not work (%s); downloading the whole game",
             why.message().c_str());
    }

    // Fetched (and kept) with a first install too: it records the chunks of what is unpacked,
    // and the next start checks the install against it without a download.
    if (listsManifest && !manifest && partial == PartialResult::NotTried) {
        Result<FileManifest> m =
            keptOrFetchedManifest(release, env.token, signatures, keptManifest);
        if (m) manifest = std::move(*m);
        if (!m) why = m.error();
    }
    // A game in parts is always fetched through the manifest's list of its parts. That list and
    // the whole archive's digest stay good when its list of files turned out wrong: the parts
    // download proves the joined archive by that digest, whatever the files' digests say.
    if (gameInParts(release)) {
        if (manifest) {
            partsList = manifest;
        } else if (!partsList && release.manifest && !listsManifest) {
            Result<FileManifest> m =
                keptOrFetchedManifest(release, env.token, signatures, keptManifest);
            if (m) partsList = std::move(*m);
            if (!m) why = m.error();
        }
        if (!partsList) return refuseParts(dir, noTrustedManifest(release, why));
        if (Result<ArchiveSource> source = gameArchiveSource(release, &*partsList, env.token);
            !source)
            return refuseParts(dir, source.error());
    }
    if (!outcome.planLogged) {
        logf("Updating game %s → %s", orDash(local).c_str(), release.tag.c_str());
    }
    Result<std::unique_ptr<ArchiveCheck>> signedBy =
        release.game ? signatures.archiveCheck(*release.game) : std::unique_ptr<ArchiveCheck>();
    if (!signedBy) return Error::wrap("update game: ", signedBy.error());
    DownloadOptions opts;
    opts.resumeDir = joinPath(env.root, kResumeFolderName);
    // The installed release's own files, known from the last install; a repair keeps everything
    // the manifest does not name.
    const InstalledRecord* owned = repair ? nullptr : known;
    std::vector<UnpackedFile> installed;
    std::vector<std::string> playersCopyPaths;
    Carried carried;
    bool disagrees = false;
    UnpackOptions unpack{.release = release.tag, .check = signedBy->get(), .moves = &moves};
    unpack.beforeSwap = [&](const std::string& scratch,
                            const std::vector<UnpackedFile>& files) -> Error {
        // A release that cannot start would replace one that can.
        if (!gameLooksInstalled(scratch)) {
            return Error("the archive holds no game executable; the installed game stays");
        }
        if (manifest) {
            if (std::string path = firstDisagreement(*manifest, files); !path.empty()) {
                distrustManifest(env.root, release, path);
                disagrees = true;
                manifest.reset();
            }
        }
        if (manifest) {
            const std::vector<FileTarget> targets = TRY(manifestTargets(*manifest));
            const std::vector<PlayersCopy> copies = TRY(playersCopies(
                dir, targets, known, repair, [&](const std::string& path) -> Result<std::string> {
                    SHA256Digest d = TRY(fileSHA256(joinPath(dir, path)));
                    return hexDigest(d);
                }));
            TRY(keepPlayersCopies(dir, scratch, targets, copies));
            for (const PlayersCopy& k : copies) playersCopyPaths.push_back(targets[k.target].path);
        }
        CarryOptions carry{
            .record = owned,
            .keepUnknown = repair,
            .movedDir = joinPath(joinPath(env.root, kPlayerFilesMovedName), release.tag),
            .moves = &moves};
        carried = TRY(carryPlayerFiles(dir, scratch, carry));
        installed = files;
        return {};
    };
    // With a manifest to check each file by, a first install needs no archive on disk.
    bool streamed = false;
    if (manifest && partial == PartialResult::NotTried) {
        // With the chunk lists at hand a large file comes in pieces over every connection;
        // without them it comes whole over one.
        if (Error e = fillChunkLists(release.chunkIndex ? &*release.chunkIndex : nullptr, env.token,
                                     *manifest)) {
            logf("No chunk lists; large files come whole (%s)", e.message().c_str());
        }
        StreamOutcome how;
        Error err = streamGame(env, release, *manifest, progress, unpack, &how);
        if (!how.disagreeing.empty()) {
            distrustManifest(env.root, release, how.disagreeing);
            disagrees = true;
            manifest.reset();
            logf("Downloading the whole archive, proven by its own digest");
        } else if (how.rangesIgnored) {
            logf("The server ignores range requests; downloading the whole archive");
        } else if (err) {
            return Error::wrap("update game: ", err);
        }
        streamed = !err;
    }
    if (!streamed) {
        if (Error err = release.game ? downloadZipToDir(&release.game->file, dir, env.token,
                                                        progress, unpack, opts)
                                     : downloadPartsToDir(release, *partsList, dir, env.token,
                                                          progress, unpack, opts)) {
            return Error::wrap("update game: ", err);
        }
        dropStreamScratch(env.root);
    }
    // A lost marker or record only means the next start does more work, so neither failure is
    // reported.
    (void)writeFile(marker, release.tag + "\n", 0644);
    // The chunk lists of what was just unpacked, a small fraction of the archive, spare the next
    // update from cutting the large files; without them it cuts them then.
    if (manifest) {
        if (Error e = fillChunkLists(release.chunkIndex ? &*release.chunkIndex : nullptr, env.token,
                                     *manifest)) {
            logf("No chunk lists for the installed files (%s)", e.message().c_str());
        }
    }
    recordInstalled(dir, cachePath, installed, manifest ? &*manifest : nullptr, playersCopyPaths);
    InstalledRecord nowOwned;
    for (const UnpackedFile& f : installed) nowOwned.add(f.path, f.sha256);
    (void)nowOwned.save(recordPath);
    logPlayerFiles(carried.kept);
    if (repair && !disagrees) logf("Repaired %s game files", groupedCount(damaged).c_str());
    return {};
}

}  // namespace ov
