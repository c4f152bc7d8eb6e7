#include "install/partial_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "archive/unzip.h"
#include "archive/zip_directory.h"
#include "archive/zip_reader.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/sha256.h"
#include "core/temp_file.h"
#include "core/try.h"
#include "install/dir_swap.h"
#include "install/disk_space.h"
#include "install/game_files.h"
#include "install/locate.h"
#include "install/player_files.h"
#include "install/update_plan.h"
#include "release/chunk_index.h"
#include "release/downloads_dir.h"
#include "transfer/range_request.h"

namespace ov {

namespace {

// Copies src to dst with the given permission bits, checking the content's digest on the way.
Error copyChecked(const std::string& src, const std::string& dst, mode_t perm,
                  const std::string& sha256) {
    NewFile out = TRY(NewFile::create(dst, {.removeUnfinished = true}));
    TRY(readChunks(src, [&](const char* data, size_t n) { return out.write(data, n); }));
    if (TRY(out.finish(perm)) != sha256) {
        return errorf("%s changed while it was copied", src.c_str());
    }
    return {};
}

// Puts an unchanged installed file into the new tree: a hard link where the file system allows,
// else a checked copy. Either way it must still be the file that was compared.
Error carryOver(const std::string& from, const std::string& to, const FileStamp& compared,
                const std::string& sha256) {
    TRY(mkdirAll(dirName(to), 0755));
    if (::link(from.c_str(), to.c_str()) != 0) {
        return copyChecked(from, to, compared.perm, sha256);
    }
    FileStamp now = TRY(stampOf(to));
    if (!(now == compared)) return errorf("%s changed during the update", from.c_str());
    return {};
}

// The manifest's entry at, with its chunks when they were fetched from the chunk index.
const ManifestEntry& withChunks(const PartialUpdate& job, const PartialPlan& p, size_t at) {
    auto it = p.fetchedLists.find(at);
    return it == p.fetchedLists.end() ? job.manifest.entries[at] : it->second;
}

// Fetches the chunk lists the chunk index holds for the changed files; without them those files
// come whole.
void fetchChangedLists(const PartialUpdate& job, const std::vector<FileTarget>& targets,
                       const std::set<size_t>& stays, PartialPlan& p) {
    std::vector<size_t> listed;
    for (size_t i : p.plan.changed) {
        const ManifestEntry& e = job.manifest.entries[targets[i].index];
        if (!stays.count(i) && e.chunks.empty() && chunkedLikeUs(e))
            listed.push_back(targets[i].index);
    }
    if (listed.empty()) return;
    Result<std::map<size_t, ManifestEntry>> got =
        job.chunkIndex ? fetchChunkLists(*job.chunkIndex, job.token, job.manifest, listed)
                       : Error("the release has no chunk index");
    if (!got) {
        logf("No chunk lists for the changed files (%s); they are fetched whole",
             got.error().message().c_str());
        return;
    }
    p.fetchedLists = std::move(*got);
}

// The parts of ranges (sorted, apart) that held does not cover: a small archive's tail, read for
// its directory, may already hold entries that changed.
std::vector<ByteRange> withoutHeld(const std::vector<ByteRange>& ranges,
                                   std::vector<ByteRange> held) {
    std::sort(held.begin(), held.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> out;
    for (ByteRange r : ranges) {
        for (const ByteRange& h : held) {
            if (h.end <= r.begin || h.begin >= r.end) continue;
            if (h.begin > r.begin) out.push_back({r.begin, h.begin});
            r.begin = std::min(r.end, h.end);
            if (r.begin == r.end) break;
        }
        if (r.begin < r.end) out.push_back(r);
    }
    return out;
}

Error checkDigest(const std::string& root, const std::string& rel, const std::string& want) {
    SHA256Digest got = TRY(fileSHA256(joinPath(root, rel)));
    if (hexDigest(got) != want) return errorf("%s does not match the manifest", rel.c_str());
    return {};
}

}  // namespace

struct ArchiveCopy::File {
    ~File() {
        file.reset();  // the file goes first, then the folder when that leaves it empty
        if (dir) dir->removeIfEmpty();
    }
    std::optional<DownloadsDir> dir;
    std::unique_ptr<TempFile> file;
};

ArchiveCopy::ArchiveCopy(uint64_t size, RangeFetch fetch, ProgressFunc progress)
    : size_(size), fetch_(std::move(fetch)), progress_(std::move(progress)) {}

ArchiveCopy::~ArchiveCopy() = default;

int ArchiveCopy::fd() const { return file_ ? file_->file->fd() : -1; }

Error ArchiveCopy::create(const std::string& downloadsDir) {
    file_ = std::make_unique<File>();
    file_->file = std::make_unique<TempFile>();
    TempFile& f = *file_->file;
    if (downloadsDir.empty()) {
        TRY(f.create("orrin-", ".zip"));
    } else {
        Result<DownloadsDir> dir = DownloadsDir::open(downloadsDir);
        if (!dir) return dir.error();
        file_->dir.emplace(std::move(*dir));
        TRY(f.createIn(file_->dir->fd(), file_->dir->path(), kTempDownloadPrefix, ".zip"));
    }
    if (::ftruncate(f.fd(), static_cast<off_t>(size_)) != 0)
        return errnoError("truncate", f.path(), errno);
    return {};
}

Error ArchiveCopy::fetch(ByteRange r, std::string* keep) {
    if (!file_) return Error("archive copy not created");
    ++requests_;
    TempFile& f = *file_->file;
    return fetch_(r, [&](uint64_t at, const char* data, size_t n) -> Error {
        if (at < r.begin || at > r.end || n > r.end - at) return Error("bytes outside the range");
        if (keep) keep->append(data, n);
        fetched_ += n;
        if (total_ > 0 && progress_) progress_(int64_t(fetched_), int64_t(total_));
        return writeAllAt(f.fd(), at, data, n, f.path());
    });
}

Result<RemoteDirectory> readRemoteDirectory(ArchiveCopy& archive, const FileManifest& manifest) {
    const uint64_t size = archive.size();
    const uint64_t tailAt = size > kZipTailBytes ? size - kZipTailBytes : 0;
    std::string tail;
    TRY(archive.fetch({tailAt, size}, &tail));
    RemoteDirectory remote;
    remote.held.push_back({tailAt, size});
    remote.place = TRY(locateZipDirectory(tail, tailAt, size));
    const ZipDirectoryPlace& place = remote.place;
    // Only the part of the directory that the tail does not already hold is fetched.
    const uint64_t dirEnd = place.offset + place.size;
    std::string dirBytes;
    if (place.offset >= tailAt) {
        dirBytes = tail.substr(place.offset - tailAt, place.size);
    } else {
        const uint64_t fetchEnd = std::min(dirEnd, tailAt);
        if (fetchEnd > place.offset) {
            TRY(archive.fetch({place.offset, fetchEnd}, &dirBytes));
            remote.held.push_back({place.offset, fetchEnd});
        }
        if (dirEnd > tailAt) dirBytes += tail.substr(0, dirEnd - tailAt);
    }
    remote.entries = TRY(parseZipDirectory(dirBytes, place));
    remote.targets = TRY(matchDirectory(manifest, remote.entries));
    remote.spans = zipEntrySpans(remote.entries, place);
    // An end record inside an entry is checked against that entry's local header.
    const ZipIndex index{size, place, remote.entries, remote.spans};
    for (const ByteRange& r : innerEndRecordHolders(index)) {
        TRY(archive.fetch(r));
        remote.held.push_back(r);
    }
    TRY(checkInnerEndRecords(archive.fd(), index));
    return remote;
}

namespace {

using CutLarge = std::function<Result<std::string>(const std::string&, const FileStamp&)>;

// The chunks the installed game's large files hold (those of the installed release, as the record
// names them, and those at the new release's paths), and what each chunkable changed file still
// needs; one that would need about its whole entry comes whole.
void planChunkedFiles(const PartialUpdate& job, const RemoteDirectory& remote,
                      const std::vector<size_t>& chunkable, HashCache& cache,
                      const CutLarge& cutLarge, PartialPlan& p) {
    const std::vector<FileTarget>& targets = remote.targets;
    std::set<std::string> paths;
    for (const FileTarget& t : targets) paths.insert(t.path);
    for (const auto& [path, st] : p.installed) {
        if (!st.regular || st.size < kChunkedFileMinSize) continue;
        if (!paths.count(path) && !(p.record.loaded() && p.record.has(path))) continue;
        if (const std::vector<FileChunk>* held = cache.chunks(path, st)) {
            p.held.add(joinPath(job.dir, path), *held);
            continue;
        }
        Result<std::string> sha = cutLarge(path, st);
        if (!sha) continue;  // a file that cannot be read holds no chunks
        p.held.add(joinPath(job.dir, path), *cache.chunks(path, st));
    }
    for (size_t i : chunkable) {
        const size_t at = targets[i].index;
        ChunkNeeds needs = chunkNeeds(withChunks(job, p, at), p.held);
        // With little held, the whole entry costs no more and takes one request.
        if (needs.fetchBytes >= remote.spans[at].size()) {
            p.whole.push_back(i);
            continue;
        }
        p.reusedBytes += needs.heldBytes;
        p.chunked.push_back({i, std::move(needs)});
    }
}

// Kept even if the update fails further on: the hashing is the slow part. While another release
// is installed, only the digests of its own files are kept: a launcher that finds no record of
// the game's files reads this cache for one, and paths of the new release that the installed one
// did not have may hold the player's files.
void saveDigests(const PartialUpdate& job, HashCache cache, PartialPlan& p) {
    if (job.repair) {
        (void)cache.save(job.cachePath);
        p.saved = std::move(cache);
    } else if (p.record.loaded()) {
        cache.keepOnly([&](const std::string& path) { return p.record.has(path); });
        (void)cache.save(job.cachePath);
        p.saved = std::move(cache);
    }
}

Result<std::vector<PlayersCopy>> findPlayersCopies(const PartialUpdate& job,
                                                   const std::vector<FileTarget>& targets,
                                                   const HashCache& cache, const PartialPlan& p) {
    return playersCopies(job.dir, targets, p.record.loaded() ? &p.record : nullptr, job.repair,
                         [&](const std::string& path) -> Result<std::string> {
                             auto it = p.installed.find(path);
                             if (it != p.installed.end()) {
                                 if (std::string sha = cache.get(path, it->second); !sha.empty())
                                     return sha;
                             }
                             SHA256Digest d = TRY(fileSHA256(joinPath(job.dir, path)));
                             return hexDigest(d);
                         });
}

// What to fetch: the whole entries and the missing chunks' data, merged, less what the copy holds.
void setRanges(const RemoteDirectory& remote, PartialPlan& p) {
    std::vector<ByteRange> wanted;
    for (size_t i : p.whole) wanted.push_back(remote.spans[remote.targets[i].index]);
    for (const ChunkedFile& c : p.chunked) {
        wanted.insert(wanted.end(), c.needs.ranges.begin(), c.needs.ranges.end());
    }
    p.ranges = withoutHeld(mergeRanges(wanted), remote.held);
    for (const ByteRange& r : p.ranges) p.rangeBytes += r.size();
}

}  // namespace

Result<PartialPlan> planPartialUpdate(const PartialUpdate& job, const RemoteDirectory& remote) {
    const FileManifest& manifest = job.manifest;
    const std::vector<FileTarget>& targets = remote.targets;
    PartialPlan p;
    p.installed = TRY(listInstalled(job.dir));
    // Which installed files are the installed release's own, before this run adds to the cache.
    p.record = job.record != nullptr ? *job.record : InstalledRecord{};
    HashCache cache = job.cache != nullptr ? *job.cache : HashCache::load(job.cachePath);
    bool anyChunks = false;
    for (const ManifestEntry& e : manifest.entries) anyChunks = anyChunks || chunkedLikeUs(e);
    // Large files are cut while they are hashed, when the new release has chunks to match.
    auto cutLarge = [&](const std::string& path, const FileStamp& st) -> Result<std::string> {
        CutFile cut = TRY(cutInstalledFile(joinPath(job.dir, path)));
        ++p.cut;
        cache.putChunks(path, st, cut.sha256, std::move(cut.chunks));
        return cut.sha256;
    };

    // The player's copies of files the player may edit are read, but their digests never go into
    // the cache: it must keep telling what the release shipped there.
    p.playersCopies = TRY(findPlayersCopies(job, targets, cache, p));
    std::set<size_t> stays;
    for (const PlayersCopy& k : p.playersCopies) stays.insert(k.target);

    std::map<std::string, InstalledFile> have;
    for (const auto& [path, st] : p.installed) have[path] = {st.regular, st.size, st.perm};
    const auto checkStart = std::chrono::steady_clock::now();
    p.plan = TRY(planUpdate(
        targets, currentUmask(),
        [&](const std::string& path) -> const InstalledFile* {
            auto it = have.find(path);
            return it == have.end() ? nullptr : &it->second;
        },
        [&](const std::string& path) -> Result<std::string> {
            const FileStamp& st = p.installed.at(path);
            std::string sha = cache.get(path, st);
            const bool cutToo = anyChunks && st.size >= kChunkedFileMinSize;
            if (!sha.empty() && (!cutToo || cache.chunks(path, st) != nullptr)) {
                ++p.cached;
                return sha;
            }
            ++p.hashed;
            if (cutToo) return cutLarge(path, st);
            SHA256Digest d = TRY(fileSHA256(joinPath(job.dir, path)));
            sha = hexDigest(d);
            cache.put(path, st, sha);
            return sha;
        },
        [&](const FileTarget& t) { return stays.count(size_t(&t - targets.data())) > 0; }));
    // The release's new version of an edited file goes beside the player's copy.
    for (const PlayersCopy& k : p.playersCopies) {
        if (!k.addNew) continue;
        p.whole.push_back(k.target);
        p.plan.changed.push_back(k.target);
        p.plan.changedBytes += targets[k.target].size;
    }

    // Changed files with usable chunks are built from them; the rest come whole.
    fetchChangedLists(job, targets, stays, p);
    std::vector<size_t> chunkable;
    for (size_t i : p.plan.changed) {
        if (stays.count(i)) continue;
        const size_t at = targets[i].index;
        const ManifestEntry& e = withChunks(job, p, at);
        if (chunksUsable(e, remote.entries[at], remote.spans[at])) {
            chunkable.push_back(i);
        } else {
            p.whole.push_back(i);
        }
    }
    if (!chunkable.empty()) planChunkedFiles(job, remote, chunkable, cache, cutLarge, p);
    std::sort(p.whole.begin(), p.whole.end());
    p.checkSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - checkStart).count();

    saveDigests(job, std::move(cache), p);

    setRanges(remote, p);
    return p;
}

namespace {

// Builds the plan's large files from their chunks, each written anew; one that cannot be built
// that way comes from its whole entry, which is fetched and added to whole.
Error buildChunkedFiles(const PartialUpdate& job, const RemoteDirectory& remote,
                        const PartialPlan& p, ArchiveCopy& archive, const std::string& scratch,
                        std::vector<size_t>& whole) {
    const std::vector<FileTarget>& targets = remote.targets;
    std::vector<ByteRange> fallback;
    const mode_t mask = currentUmask();
    for (const ChunkedFile& c : p.chunked) {
        const FileTarget& t = targets[c.target];
        const std::string dst = joinPath(scratch, t.path);
        TRY(mkdirAll(dirName(dst), 0755));
        Error e = assembleChunkedFile(withChunks(job, p, t.index), remote.entries[t.index].method,
                                      p.held, archive.fd(), dst, t.perm & ~mask & 07777, nullptr,
                                      [&](ByteRange r) { return archive.fetch(r); });
        if (!e) continue;
        logf("Building %s from chunks did not work (%s); fetching its whole entry", t.path.c_str(),
             e.message().c_str());
        whole.push_back(c.target);
        fallback.push_back(remote.spans[t.index]);
    }
    if (!fallback.empty()) {
        const std::vector<ByteRange> more = mergeRanges(fallback);
        uint64_t extra = 0;
        for (const ByteRange& r : more) extra += r.size();
        archive.setTotal(archive.fetched() + extra);
        for (const ByteRange& r : more) TRY(archive.fetch(r));
    }
    return {};
}

// The new tree is in place: its files are the game's (the durable record), and their digests and
// the chunks of its large files are all known now, so the next update reads nothing again.
// Unchanged files keep the chunks cut before, where the chunk lists of the release were not
// fetched.
void recordNewTree(const PartialUpdate& job, const std::vector<FileTarget>& targets,
                   const PartialPlan& p) {
    InstalledRecord owned;
    for (const FileTarget& t : targets) {
        if (!t.dir) owned.add(t.path, t.sha256);
    }
    if (!job.recordPath.empty()) (void)owned.save(job.recordPath);

    HashCache fresh;
    const HashCache& before = p.saved;
    std::set<size_t> playersCopies;
    for (const PlayersCopy& k : p.playersCopies) playersCopies.insert(k.target);
    for (size_t i = 0; i < targets.size(); ++i) {
        const FileTarget& t = targets[i];
        if (t.dir) continue;
        if (playersCopies.count(i)) {
            fresh.putShipped(t.path, t.sha256);
            continue;
        }
        Result<FileStamp> st = stampOf(joinPath(job.dir, t.path));
        if (!st) continue;
        const ManifestEntry& e = withChunks(job, p, t.index);
        const std::vector<FileChunk>* cut = before.chunks(t.path, *st);
        if (chunkedLikeUs(e) && !e.chunks.empty()) {
            fresh.putChunks(t.path, *st, t.sha256, fileChunksOf(e));
        } else if (cut != nullptr && before.get(t.path, *st) == t.sha256) {
            fresh.putChunks(t.path, *st, t.sha256, *cut);
        } else {
            fresh.put(t.path, *st, t.sha256);
        }
    }
    (void)fresh.save(job.cachePath);
}

}  // namespace

Error buildNewTree(const PartialUpdate& job, const RemoteDirectory& remote, const PartialPlan& p,
                   ArchiveCopy& archive, PartialOutcome* out) {
    const std::vector<FileTarget>& targets = remote.targets;
    for (const ByteRange& r : p.ranges) {
        TRY(archive.fetch(r));
    }

    // The new tree, beside the installed one.
    std::string scratch = TRY(makeScratchDir(job.dir));
    ScopeExit removeScratch([&] {
        if (job.moves == nullptr || job.moves->putBack()) (void)removeAll(scratch);
    });
    // Unchanged files are linked, so the changed ones are what needs room.
    TRY(checkDiskSpace(p.plan.changedBytes, dirName(scratch), job.toTag));
    for (const FileTarget& t : targets) {
        if (t.dir) {
            TRY(mkdirAll(joinPath(scratch, t.path), 0755));
        }
    }
    for (size_t i : p.plan.unchanged) {
        const FileTarget& t = targets[i];
        if (Error e = carryOver(joinPath(job.dir, t.path), joinPath(scratch, t.path),
                                p.installed.at(t.path), t.sha256)) {
            return e;
        }
    }
    // Same content, other permission bits: setting them is all it takes. Where the file system
    // keeps no modes this fails, and the file is fine as it is.
    for (size_t i : p.plan.modeOnly) {
        const FileTarget& t = targets[i];
        (void)::chmod(joinPath(scratch, t.path).c_str(), t.perm & ~currentUmask() & 07777);
    }

    // Large files from their chunks; one that cannot be built that way comes from its whole entry.
    std::vector<size_t> whole = p.whole;
    TRY(buildChunkedFiles(job, remote, p, archive, scratch, whole));
    // Counted once everything is in, the whole entries fetched for chunked files included.
    logf("Fetched %s of %s in %s requests", decimalSize(archive.received()).c_str(),
         job.manifest.archive.empty() ? "the archive" : job.manifest.archive.c_str(),
         groupedCount(archive.requests()).c_str());

    // Unpacked by the very directory that was matched against the manifest, at the offsets it
    // gives; the changed files are created anew beside the links, never written through them.
    std::set<uint64_t> wholeIndex;
    for (size_t i : whole) wholeIndex.insert(targets[i].index);
    const ZipIndex index{archive.size(), remote.place, remote.entries, remote.spans};
    if (!wholeIndex.empty()) {
        if (Error e = unpackEntries(archive.fd(), index, scratch,
                                    [&](uint64_t i) { return wholeIndex.count(i) > 0; })) {
            return e;
        }
    }
    // Files built from chunks were checked whole as they were written. The whole entries passed
    // the CRC-32 that the directory and the manifest agree on, so a digest that differs now is
    // the manifest's fault, not the archive's.
    for (size_t i : whole) {
        const FileTarget& t = targets[i];
        if (Error e = checkDigest(scratch, t.path, t.sha256)) {
            out->disagreeing = t.path;
            return e;
        }
    }
    // A release that cannot start would replace one that can.
    if (!gameLooksInstalled(scratch)) {
        return Error("the archive holds no game executable; the installed game stays");
    }
    TRY(keepPlayersCopies(job.dir, scratch, targets, p.playersCopies));
    // A repair keeps everything the manifest does not name, whatever the cache says.
    CarryOptions carry{.record = job.repair || !p.record.loaded() ? nullptr : &p.record,
                       .keepUnknown = job.repair,
                       .movedDir = job.movedDir,
                       .moves = job.moves};
    const Carried carried = TRY(carryPlayerFiles(job.dir, scratch, carry));

    TRY(replaceDir(scratch, job.dir));
    if (job.moves != nullptr) job.moves->done();
    out->changed = p.plan.changed.size();
    out->playerFiles = carried.kept;
    removeScratch.dismiss();

    recordNewTree(job, targets, p);
    return {};
}

Error updateChangedFiles(const PartialUpdate& job, PartialOutcome* out) {
    *out = PartialOutcome{};
    const uint64_t size = job.manifest.archiveSize;
    if (job.archive.size() != size) return Error("the archive is not the size its manifest says");
    // Every request to the archive is counted where it is sent, retries and parts included.
    auto tally = std::make_shared<HttpTally>();
    const ArchiveSource source = job.archive.countedIn(tally);
    ArchiveCopy archive(
        size,
        [&](ByteRange r, const ArchiveCopy::Sink& sink) {
            return fetchArchiveRange(source, r.begin, r.end, sink);
        },
        job.progress);
    archive.countedBy(tally);
    TRY(archive.create(job.downloadsDir));

    const RemoteDirectory remote = TRY(readRemoteDirectory(archive, job.manifest));
    const PartialPlan plan = TRY(planPartialUpdate(job, remote));
    const uint64_t total = archive.fetched() + plan.rangeBytes;
    archive.setTotal(total);

    logf("Checked the installed game: %s files hashed, %s from the cache (%.1f s)",
         groupedCount(plan.hashed).c_str(), groupedCount(plan.cached).c_str(), plan.checkSeconds);
    if (job.repair) {
        logf("Repairing game %s: %s of %s files missing or damaged, %s of %s", job.toTag.c_str(),
             groupedCount(plan.plan.changed.size()).c_str(), groupedCount(plan.plan.files).c_str(),
             decimalSize(total).c_str(), decimalSize(size).c_str());
    } else {
        logf("Updating game %s → %s: %s of %s files changed, %s of %s", job.fromTag.c_str(),
             job.toTag.c_str(), groupedCount(plan.plan.changed.size()).c_str(),
             groupedCount(plan.plan.files).c_str(), decimalSize(total).c_str(),
             decimalSize(size).c_str());
    }
    if (!plan.chunked.empty()) {
        uint64_t fetch = 0;
        for (const ChunkedFile& c : plan.chunked) fetch += c.needs.fetchBytes;
        logf(
            "Large files by chunks: %s, %s already held by the installed game, %s of chunks "
            "to fetch",
            groupedCount(plan.chunked.size()).c_str(), decimalSize(plan.reusedBytes).c_str(),
            decimalSize(fetch).c_str());
    }
    out->planLogged = true;
    if (job.progress) job.progress(int64_t(archive.fetched()), int64_t(total));
    return buildNewTree(job, remote, plan, archive, out);
}

}  // namespace ov
