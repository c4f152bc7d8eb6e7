#include "install/stream_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "archive/entry_stream.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/paths.h"
#include "core/try.h"
#include "core/unique_fd.h"
#include "install/dir_swap.h"
#include "install/game_files.h"
#include "install/partial_update.h"
#include "install/stream_plan.h"
#include "rootdir/root_names.h"

namespace ov {

namespace {

constexpr const char* kRangesIgnored = "the server ignores range requests";

// What an earlier attempt left that can stay.
struct Kept {
    std::set<size_t> targets;
    std::vector<UnpackedFile> files;
};

// Keeps the files of the scratch tree that the record vouches for at the digest the manifest
// lists for their path, removes everything else, and starts the record over with what stays.
Result<Kept> keepChecked(const std::string& scratch, const std::string& recordPath,
                         const std::vector<FileTarget>& targets) {
    struct stat st;
    // Only a real folder is built on; a link there is never followed.
    if (::lstat(scratch.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) TRY(removeAll(scratch));
    TRY(mkdirAll(scratch, 0755));
    std::map<std::string, size_t> byPath;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].dir) byPath[targets[i].path] = i;
    }
    const HashCache record = HashCache::load(recordPath);
    HashCache still;
    Kept kept;
    for (const auto& [path, stamp] : TRY(listInstalled(scratch))) {
        auto it = byPath.find(path);
        const std::string sha = stamp.regular ? record.get(path, stamp) : "";
        if (it != byPath.end() && !sha.empty() && sha == targets[it->second].sha256) {
            still.put(path, stamp, sha);
            kept.targets.insert(it->second);
            kept.files.push_back({path, stamp.size, sha});
            continue;
        }
        TRY(removeAll(joinPath(scratch, path)));
    }
    // A folder left where a file now goes.
    for (const auto& [path, i] : byPath) {
        if (kept.targets.count(i)) continue;
        const std::string at = joinPath(scratch, path);
        if (::lstat(at.c_str(), &st) == 0) TRY(removeAll(at));
    }
    TRY(still.save(recordPath));
    return kept;
}

// What the connections share while they stream.
class Streaming {
  public:
    Streaming(const StreamInstall& job, const RemoteDirectory& remote, std::string scratch,
              int recordFd, std::string recordPath, uint64_t total)
        : job_(job),
          remote_(remote),
          scratch_(std::move(scratch)),
          recordFd_(recordFd),
          recordPath_(std::move(recordPath)),
          total_(total),
          mask_(currentUmask()),
          byEntry_(remote.entries.size(), nullptr) {
        for (const FileTarget& t : remote.targets) {
            if (!t.dir) byEntry_[t.index] = &t;
        }
    }

    // Runs the runs over the connections; the first failure stops them all.
    Error run(const std::vector<StreamRun>& runs) {
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t r = next++; r < runs.size() && !stop_; r = next++) {
                if (Error e = fetchRun(runs[r])) {
                    fail(std::move(e));
                    return;
                }
            }
        };
        const size_t n = std::min(std::max<size_t>(1, job_.connections), runs.size());
        std::vector<std::thread> threads;
        for (size_t i = 1; i < n; ++i) threads.emplace_back(work);
        work();
        for (std::thread& t : threads) t.join();
        return first_;
    }

    std::vector<UnpackedFile>& files() { return files_; }
    const std::string& disagreeing() const { return disagreeing_; }

  private:
    void fail(Error e) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!first_) first_ = std::move(e);
        stop_ = true;
    }

    void progress(size_t n) {
        const uint64_t done = done_ += n;
        if (!job_.progress) return;
        std::lock_guard<std::mutex> lock(mu_);
        job_.progress(int64_t(done), int64_t(total_));
    }

    // The entry's file is complete: checked, and recorded so that no later attempt fetches it.
    Error finishFile(const FileTarget& t, EntryStream& stream, NewFile& file) {
        TRY(stream.finish());
        const std::string sha = TRY(file.finish(t.perm & ~mask_ & 07777));
        // The data passed the CRC-32 that the directory and the manifest agree on, so a digest
        // that differs is the manifest's fault.
        if (sha != t.sha256) {
            std::lock_guard<std::mutex> lock(mu_);
            if (disagreeing_.empty()) disagreeing_ = t.path;
            return errorf("%s does not match the manifest", t.path.c_str());
        }
        const FileStamp st = TRY(stampOf(joinPath(scratch_, t.path)));
        std::lock_guard<std::mutex> lock(mu_);
        const std::string line = HashCache::lineOf(t.path, st, sha);
        TRY(writeAll(recordFd_, line.data(), line.size(), recordPath_));
        files_.push_back({t.path, t.size, sha});
        return {};
    }

    Error fetchRun(const StreamRun& run) {
        size_t k = 0;
        uint64_t at = run.range.begin;
        const FileTarget* target = nullptr;
        std::optional<NewFile> file;
        std::optional<EntryStream> stream;
        auto open = [&]() -> Error {
            const size_t i = run.entries[k];
            target = byEntry_[i];
            const std::string dst = joinPath(scratch_, target->path);
            TRY(mkdirAll(dirName(dst), 0755));
            file.emplace(TRY(NewFile::create(dst, {.removeUnfinished = true})));
            stream.emplace(remote_.entries[i], remote_.spans[i],
                           [&](const char* data, size_t n) { return file->write(data, n); });
            return {};
        };
        return fetchArchiveRange(
            job_.source, run.range.begin, run.range.end,
            [&](uint64_t offset, const char* data, size_t n) -> Error {
                if (stop_) return Error("stopped");
                if (offset != at) return Error("bytes out of order");
                while (n > 0) {
                    const ByteRange& span = remote_.spans[run.entries[k]];
                    if (!stream) TRY(open());
                    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, span.end - at));
                    TRY(stream->feed(data, take));
                    at += take;
                    data += take;
                    n -= take;
                    progress(take);
                    if (at == span.end) {
                        TRY(finishFile(*target, *stream, *file));
                        stream.reset();
                        file.reset();
                        ++k;
                    }
                }
                return {};
            },
            job_.policy);
    }

    const StreamInstall& job_;
    const RemoteDirectory& remote_;
    const std::string scratch_;
    const int recordFd_;
    const std::string recordPath_;
    const uint64_t total_;
    const mode_t mask_;
    std::vector<const FileTarget*> byEntry_;  // the file each entry unpacks to, or null

    std::mutex mu_;  // guards what follows, the record and the progress callback
    std::vector<UnpackedFile> files_;
    std::string disagreeing_;
    Error first_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> done_{0};
};

}  // namespace

Error streamInstall(const StreamInstall& job, StreamOutcome* out) {
    *out = StreamOutcome{};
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
    Kept kept = TRY(keepChecked(scratch, recordPath, remote.targets));
    out->kept = kept.targets.size();

    std::vector<size_t> wanted;
    uint64_t needed = 0;
    for (size_t i = 0; i < remote.targets.size(); ++i) {
        const FileTarget& t = remote.targets[i];
        if (t.dir) {
            TRY(mkdirAll(joinPath(scratch, t.path), 0755));
        } else if (!kept.targets.count(i)) {
            wanted.push_back(t.index);
            needed += t.size;
        }
    }
    // Nothing of the archive is stored: the files still missing are all the room it takes.
    TRY(checkDiskSpace(needed, job.root, job.release, job.freeSpace));

    const std::vector<StreamRun> runs = planStreamRuns(remote.spans, wanted, job.connections);
    uint64_t total = 0;
    for (const StreamRun& r : runs) total += r.range.size();
    if (kept.targets.empty()) {
        logf("Streaming %s files (%s) over up to %s connections",
             groupedCount(wanted.size()).c_str(), decimalSize(total).c_str(),
             groupedCount(job.connections).c_str());
    } else {
        logf("Kept %s files checked by an earlier attempt; streaming %s more (%s)",
             groupedCount(kept.targets.size()).c_str(), groupedCount(wanted.size()).c_str(),
             decimalSize(total).c_str());
    }

    UniqueFd record(::open(recordPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (record.get() < 0) return errnoError("open", recordPath, errno);
    Streaming streaming(job, remote, scratch, record.get(), recordPath, total);
    if (job.progress) job.progress(0, int64_t(total));
    Error err = streaming.run(runs);
    out->disagreeing = streaming.disagreeing();
    out->fetched = streaming.files().size();
    TRY(err);
    logf("Fetched %s in %s requests", decimalSize(archive.fetched() + total).c_str(),
         groupedCount(archive.requests() + runs.size()).c_str());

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
