#include "install/stream_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "archive/entry_stream.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/paths.h"
#include "core/try.h"
#include "core/unique_fd.h"
#include "install/chunk_assembly.h"
#include "install/chunk_sources.h"
#include "install/dir_swap.h"
#include "install/game_files.h"
#include "install/partial_update.h"
#include "install/stream_journal.h"
#include "install/stream_plan.h"
#include "rootdir/root_names.h"
#include "transfer/connection_pool.h"
#include "transfer/range_request.h"

namespace ov {

namespace {

// What an earlier attempt left that can stay.
struct Kept {
    std::set<size_t> targets;
    std::vector<UnpackedFile> files;
    // Large files of the right size, fetched in pieces and not yet complete: each chunk they
    // hold is kept once its digest is checked.
    std::set<size_t> partial;
};

// Keeps the files of the scratch tree that the record vouches for at the digest the manifest
// lists for their path, and those that may be partly fetched large files (targets in
// `pieces`), removes everything else, empty folders too, and starts the record over with what is
// complete.
Result<Kept> keepChecked(const std::string& scratch, const std::string& recordPath,
                         const std::vector<FileTarget>& targets, const std::set<size_t>& pieces) {
    struct stat st;
    // Only a real folder is built on; a link there is never followed.
    if (::lstat(scratch.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) TRY(removeAll(scratch));
    TRY(mkdirAll(scratch, 0755));
    std::map<std::string, size_t> byPath;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].dir) byPath[targets[i].path] = i;
    }
    const StreamJournal record = StreamJournal::load(recordPath);
    StreamJournal still;
    Kept kept;
    for (const auto& [path, stamp] : TRY(listInstalled(scratch))) {
        auto it = byPath.find(path);
        const std::string sha = stamp.regular ? record.vouchedFor(path, stamp) : "";
        if (it != byPath.end() && !sha.empty() && sha == targets[it->second].sha256) {
            still.add(path, stamp, sha);
            kept.targets.insert(it->second);
            kept.files.push_back({path, stamp.size, sha});
            continue;
        }
        if (it != byPath.end() && pieces.count(it->second) && stamp.regular &&
            stamp.size == targets[it->second].size) {
            kept.partial.insert(it->second);
            continue;
        }
        TRY(removeAll(joinPath(scratch, path)));
    }
    // A folder left where a file now goes.
    for (const auto& [path, i] : byPath) {
        if (kept.targets.count(i) || kept.partial.count(i)) continue;
        const std::string at = joinPath(scratch, path);
        if (::lstat(at.c_str(), &st) == 0) TRY(removeAll(at));
    }
    // Folders an earlier attempt made, perhaps for another release, would otherwise end up in
    // the game folder; those this release has are made again.
    TRY(removeEmptyFolders(scratch));
    TRY(still.save(recordPath));
    return kept;
}

// What the connections share while they stream.
class Streaming {
  public:
    Streaming(const StreamInstall& job, const RemoteDirectory& remote, std::string scratch,
              int recordFd, std::string recordPath)
        : job_(job),
          remote_(remote),
          scratch_(std::move(scratch)),
          recordFd_(recordFd),
          recordPath_(std::move(recordPath)),
          mask_(currentUmask()),
          byEntry_(remote.entries.size(), nullptr) {
        for (const FileTarget& t : remote.targets) {
            if (!t.dir) byEntry_[t.index] = &t;
        }
    }

    // Opens target's file to be fetched in pieces, keeping the chunks an earlier attempt left
    // in it (resume: it may hold some), and returns the chunks still missing. With none missing
    // the file is complete at once.
    Result<SplitEntry> split(const FileTarget& t, bool resume) {
        const ManifestEntry& entry = job_.manifest->entries[t.index];
        const std::string dst = joinPath(scratch_, t.path);
        TRY(mkdirAll(dirName(dst), 0755));
        if (!resume) TRY(removeAll(dst));
        bool resumed = false;
        NewFile file = TRY(NewFile::resume(dst, t.size, &resumed));
        // The half-written file is asked first; what it lacks comes over the network.
        ResumedChunks earlier(file);
        std::vector<ChunkSource*> local;
        if (resumed) local.push_back(&earlier);
        SplitEntry need{.entry = t.index};
        for (size_t k : TRY(fillChunks(entry, local, file, false)).missing) {
            const ManifestChunk& c = entry.chunks[k];
            need.chunks.push_back(k);
            need.data.push_back({c.dataOffset, c.dataOffset + c.dataSize});
        }
        auto s = std::make_unique<Split>(t, entry, remote_.entries[t.index].method, std::move(file),
                                         need.chunks.size());
        if (need.chunks.empty()) {
            TRY(finishSplit(*s));
        } else {
            splits_[t.index] = std::move(s);
        }
        return need;
    }

    // Runs the runs over the connections; the first failure stops them all. Progress is
    // reported here, on the calling thread, from the pool's one count.
    Error run(const std::vector<StreamRun>& runs, uint64_t total) {
        return runOnConnections(
            runs.size(), job_.connections, run_,
            [&](size_t r) {
                return runs[r].piece() ? fetchChunkRun(runs[r]) : fetchEntryRun(runs[r]);
            },
            [&](bool) {
                if (job_.progress) job_.progress(run_.bytes(), int64_t(total));
                return Error();
            });
    }

    std::vector<UnpackedFile>& files() { return files_; }
    const std::string& disagreeing() const { return disagreeing_; }

  private:
    // A large file fetched in pieces, and how many of its chunks are still to come.
    struct Split {
        Split(const FileTarget& t, const ManifestEntry& e, uint16_t m, NewFile f, size_t n)
            : target(t), entry(e), method(m), file(std::move(f)), remaining(n) {}
        const FileTarget& target;
        const ManifestEntry& entry;
        const uint16_t method;
        NewFile file;  // kept unfinished for the next attempt
        std::atomic<size_t> remaining;
    };

    // A piece whose bytes are fetched again no longer counts as done.
    void unprogress(uint64_t n) { run_.add(-int64_t(n)); }

    void progress(size_t n) { run_.add(int64_t(n)); }

    // The entry's file is complete: checked, and recorded so that no later attempt fetches it.
    // *differs tells whether it failed for a digest other than the manifest's.
    Error finishFile(const FileTarget& t, NewFile& file, bool* differs) {
        *differs = false;
        const std::string sha = TRY(file.finish(t.perm & ~mask_ & 07777));
        // The data passed the CRC-32 that the directory and the manifest agree on, so a digest
        // that differs is the manifest's fault once a fresh fetch brings the same.
        if (sha != t.sha256) {
            *differs = true;
            (void)::unlink(joinPath(scratch_, t.path).c_str());
            return errorf("%s does not match the manifest", t.path.c_str());
        }
        return recordChecked(t);
    }

    // t's file in the scratch tree has the manifest's digest: recorded, so that no later
    // attempt fetches it.
    Error recordChecked(const FileTarget& t) {
        const FileStamp st = TRY(stampOf(joinPath(scratch_, t.path)));
        std::lock_guard<std::mutex> lock(mu_);
        const std::string line = stampedLine(t.path, st, t.sha256);
        TRY(writeAll(recordFd_, line.data(), line.size(), recordPath_));
        files_.push_back({t.path, t.size, t.sha256});
        return {};
    }

    void disagrees(const FileTarget& t) {
        std::lock_guard<std::mutex> lock(mu_);
        if (disagreeing_.empty()) disagreeing_ = t.path;
    }

    // Every chunk was checked against its digest as it went in, and together they cover the
    // file, so the file has the manifest's digest without being read again.
    Error finishSplit(Split& s) {
        TRY(s.file.finish(s.target.perm & ~mask_ & 07777));
        return recordChecked(s.target);
    }

    // A piece of a large file: each chunk is decoded on its own as soon as its data is in,
    // checked, and written at its place.
    Error fetchChunkRun(const StreamRun& run) {
        Split& s = *splits_.at(run.entries[0]);
        std::vector<uint8_t> data;
        data.reserve(kMaxChunkData);
        auto plain = std::make_unique<uint8_t[]>(kChunkMaxSize + 1);
        size_t k = 0;
        uint64_t at = run.range.begin;
        std::optional<uint64_t> refetch;  // where the chunk that did not check out begins
        std::optional<uint64_t> refused;  // the same, as the last failure told the fetch
        Error err = fetchArchiveRange(
            job_.source, run.range.begin, run.range.end,
            [&](uint64_t offset, const char* bytes, size_t n) -> Error {
                refetch.reset();
                if (offset != at) return Error("bytes out of order");
                while (n > 0) {
                    const size_t i = run.chunks[k];
                    const ManifestChunk& c = s.entry.chunks[i];
                    const size_t take = std::min<size_t>(n, c.dataSize - data.size());
                    data.insert(data.end(), bytes, bytes + take);
                    at += take;
                    bytes += take;
                    n -= take;
                    progress(take);
                    if (data.size() < c.dataSize) continue;
                    if (Error e = decodeChunk(s.entry, i, s.method, data.data(), plain.get())) {
                        // Damaged on the way, or wrong in the manifest: the chunk's bytes are
                        // fetched again from its first one.
                        data.clear();
                        at = c.dataOffset;
                        unprogress(c.dataSize);
                        refetch = at;
                        return e;
                    }
                    TRY(s.file.writeAt(c.offset, plain.get(), c.size));
                    data.clear();
                    ++k;
                    if (s.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                        TRY(finishSplit(s));
                    }
                }
                return {};
            },
            job_.policy,
            [&] {
                refused = std::exchange(refetch, std::nullopt);
                return refused;
            },
            &run_.stopFlag());
        // The same bytes, fetched anew, still do not decode to the chunk's digest: the archive's
        // bytes are those the manifest places there, so the manifest is wrong.
        if (err && refused) disagrees(s.target);
        return err;
    }

    // A run of whole entries: each is inflated as its bytes arrive and written to its file.
    Error fetchEntryRun(const StreamRun& run) {
        size_t k = 0;
        uint64_t at = run.range.begin;
        const FileTarget* target = nullptr;
        std::optional<NewFile> file;
        std::optional<EntryStream> stream;
        bool writeFailed = false;  // the file system's failure, not the bytes'
        auto open = [&]() -> Error {
            const size_t i = run.entries[k];
            target = byEntry_[i];
            const std::string dst = joinPath(scratch_, target->path);
            TRY(mkdirAll(dirName(dst), 0755));
            file.emplace(TRY(NewFile::create(dst, {.removeUnfinished = true})));
            stream.emplace(remote_.entries[i], remote_.spans[i],
                           [&](const char* data, size_t n) -> Error {
                               Error e = file->write(data, n);
                               writeFailed = writeFailed || e;
                               return e;
                           });
            return {};
        };
        // Bytes of the entry that do not unpack (a bad header, deflate stream or CRC-32) or not
        // to the manifest's digest: the entry is fetched again from its first byte.
        std::optional<uint64_t> refetch;  // where the entry that did not check out begins
        std::optional<uint64_t> refused;  // the same, as the last failure told the fetch
        auto again = [&](const Error& e, const ByteRange& span) -> Error {
            if (writeFailed || e.errnoValue() != 0) return e;
            stream.reset();
            file.reset();
            unprogress(at - span.begin);
            at = span.begin;
            refetch = at;
            return e;
        };
        bool digestDiffers = false;
        Error err = fetchArchiveRange(
            job_.source, run.range.begin, run.range.end,
            [&](uint64_t offset, const char* data, size_t n) -> Error {
                refetch.reset();
                if (offset != at) return Error("bytes out of order");
                while (n > 0) {
                    const ByteRange& span = remote_.spans[run.entries[k]];
                    if (!stream) TRY(open());
                    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, span.end - at));
                    if (Error e = stream->feed(data, take)) {
                        digestDiffers = false;
                        return again(e, span);
                    }
                    at += take;
                    data += take;
                    n -= take;
                    progress(take);
                    if (at == span.end) {
                        digestDiffers = false;
                        if (Error e = stream->finish()) return again(e, span);
                        if (Error e = finishFile(*target, *file, &digestDiffers)) {
                            if (!digestDiffers) return e;
                            return again(e, span);
                        }
                        stream.reset();
                        file.reset();
                        ++k;
                    }
                }
                return {};
            },
            job_.policy,
            [&] {
                refused = std::exchange(refetch, std::nullopt);
                return refused;
            },
            &run_.stopFlag());
        // Fetched anew, the entry passed the CRC-32 the directory and the manifest agree on
        // again, and again is not what the manifest lists: the manifest is wrong.
        if (err && refused && digestDiffers) disagrees(*target);
        return err;
    }

    const StreamInstall& job_;
    const RemoteDirectory& remote_;
    const std::string scratch_;
    const int recordFd_;
    const std::string recordPath_;
    const mode_t mask_;
    std::vector<const FileTarget*> byEntry_;           // the file each entry unpacks to, or null
    std::map<size_t, std::unique_ptr<Split>> splits_;  // by entry; set before the run

    std::mutex mu_;  // guards what follows and the record
    std::vector<UnpackedFile> files_;
    std::string disagreeing_;
    TransferRun run_;  // the stop flag and the count of bytes fetched
};

}  // namespace

Error streamInstall(const StreamInstall& given, StreamOutcome* out) {
    *out = StreamOutcome{};
    // Every request to the archive is counted where it is sent, retries and parts included.
    auto tally = std::make_shared<HttpTally>();
    StreamInstall job = given;
    job.source = given.source.countedIn(tally);
    const FileManifest& manifest = *job.manifest;
    const uint64_t size = job.source.size();
    if (size != manifest.archiveSize) {
        return errorf("the archive is %s, its manifest says %s", decimalSize(size).c_str(),
                      decimalSize(manifest.archiveSize).c_str());
    }
    // Only the directory and its end records are kept, in a sparse file the archive's size.
    ArchiveCopy archive(size, [&](ByteRange r, const ArchiveCopy::Sink& sink) {
        return fetchArchiveRange(job.source, r.begin, r.end, sink, job.policy);
    });
    TRY(archive.create(joinPath(job.root, kResumeFolderName)));
    Result<RemoteDirectory> read = readRemoteDirectory(archive, manifest);
    if (!read) {
        out->rangesIgnored = read.error().message().find(kRangesIgnored) != std::string::npos;
        return read.error();
    }
    const RemoteDirectory& remote = *read;

    const std::string scratch = joinPath(job.root, kStreamScratchName);
    const std::string recordPath = joinPath(job.root, kStreamRecordName);
    // Large files whose chunks decode one by one come in pieces over every connection, and a
    // kill half way through one keeps the chunks already written.
    std::set<size_t> pieces;
    for (size_t i = 0; i < remote.targets.size(); ++i) {
        const FileTarget& t = remote.targets[i];
        if (!t.dir && chunksUsable(manifest.entries[t.index], remote.entries[t.index],
                                   remote.spans[t.index])) {
            pieces.insert(i);
        }
    }
    Kept kept = TRY(keepChecked(scratch, recordPath, remote.targets, pieces));
    out->kept = kept.targets.size();

    UniqueFd record(::open(recordPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (record.get() < 0) return errnoError("open", recordPath, errno);
    Streaming streaming(job, remote, scratch, record.get(), recordPath);

    std::vector<size_t> wanted;
    std::vector<SplitEntry> splits;
    uint64_t needed = 0;
    size_t missing = 0;  // files
    for (size_t i = 0; i < remote.targets.size(); ++i) {
        const FileTarget& t = remote.targets[i];
        if (t.dir) {
            TRY(mkdirAll(joinPath(scratch, t.path), 0755));
        } else if (kept.targets.count(i)) {
            continue;
        } else if (pieces.count(i)) {
            SplitEntry s = TRY(streaming.split(t, kept.partial.count(i) > 0));
            if (s.chunks.empty()) continue;
            for (size_t k : s.chunks) needed += manifest.entries[t.index].chunks[k].size;
            splits.push_back(std::move(s));
            ++missing;
        } else {
            wanted.push_back(t.index);
            needed += t.size;
            ++missing;
        }
    }
    // Nothing of the archive is stored: the bytes still missing are all the room it takes.
    TRY(checkDiskSpace(needed, job.root, job.release, job.freeSpace));

    const std::vector<StreamRun> runs =
        planStreamRuns(remote.spans, wanted, splits, job.connections);
    uint64_t total = 0;
    for (const StreamRun& r : runs) total += r.range.size();
    if (kept.targets.empty() && kept.partial.empty()) {
        logf("Streaming %s files (%s) over up to %s connections", groupedCount(missing).c_str(),
             decimalSize(total).c_str(), groupedCount(job.connections).c_str());
    } else {
        logf(
            "Kept %s files checked by an earlier attempt, and the checked chunks of %s more; "
            "streaming %s files (%s)",
            groupedCount(kept.targets.size()).c_str(), groupedCount(kept.partial.size()).c_str(),
            groupedCount(missing).c_str(), decimalSize(total).c_str());
    }

    if (job.progress) job.progress(0, int64_t(total));
    Error err = streaming.run(runs, total);
    out->disagreeing = streaming.disagreeing();
    out->fetched = streaming.files().size();
    // A host that answers ranges with whole files: only the whole archive can come from it.
    out->rangesIgnored = err && err.message().find(kRangesIgnored) != std::string::npos;
    TRY(err);
    logf("Fetched %s in %s requests", decimalSize(tally->bodyBytes).c_str(),
         groupedCount(tally->requests).c_str());

    std::vector<UnpackedFile> files = std::move(kept.files);
    for (UnpackedFile& f : streaming.files()) files.push_back(std::move(f));
    if (job.beforeSwap) TRY(job.beforeSwap(scratch, files));
    TRY(replaceDir(scratch, job.dir));
    (void)::unlink(recordPath.c_str());
    return {};
}

void dropStreamScratch(const std::string& root) {
    (void)removeAll(joinPath(root, kStreamScratchName));
    (void)::unlink(joinPath(root, kStreamRecordName).c_str());
}

}  // namespace ov
