#include "install/partial_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "archive/unzip.h"
#include "archive/zip_directory.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/sha256.h"
#include "core/temp_file.h"
#include "core/try.h"
#include "install/dir_swap.h"
#include "install/disk_space.h"
#include "install/game_files.h"
#include "install/player_files.h"
#include "install/update_plan.h"
#include "release/downloads_dir.h"
#include "release/range_fetch.h"

namespace ov {

namespace {

// A file as big as the archive that holds only the fetched ranges at their own offsets (the
// rest is a hole), so the zip reader finds every fetched entry where the directory says it is.
class SparseArchive {
  public:
    ~SparseArchive() {
        file_.reset();  // the file goes first, then the folder when that leaves it empty
        if (dir_) dir_->removeIfEmpty();
    }
    Error create(uint64_t size, const std::string& downloadsDir) {
        file_ = std::make_unique<TempFile>();
        if (downloadsDir.empty()) {
            TRY(file_->create("orrin-", ".zip"));
        } else {
            Result<DownloadsDir> dir = DownloadsDir::open(downloadsDir);
            if (!dir) return dir.error();
            dir_.emplace(std::move(*dir));
            TRY(file_->createIn(dir_->fd(), dir_->path(), kTempDownloadPrefix, ".zip"));
        }
        if (::ftruncate(file_->fd(), static_cast<off_t>(size)) != 0)
            return errnoError("truncate", file_->path(), errno);
        return {};
    }
    Error write(uint64_t offset, const char* data, size_t n) {
        return writeAllAt(file_->fd(), offset, data, n, file_->path());
    }
    int fd() const { return file_->fd(); }

  private:
    std::optional<DownloadsDir> dir_;
    std::unique_ptr<TempFile> file_;
};

// Copies src to dst with the given permission bits, checking the content's digest on the way.
Error copyChecked(const std::string& src, const std::string& dst, mode_t perm,
                  const std::string& sha256) {
    int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errnoError("open", dst, errno);
    FdWriter out(fd, dst);
    Sha256 hash;
    Error err = readChunks(src, [&](const char* data, size_t n) -> Error {
        TRY(hash.update(data, n));
        return out.write(data, n);
    });
    if (!err && ::fchmod(fd, perm) != 0) err = errnoError("chmod", dst, errno);
    if (::close(fd) != 0 && !err) err = errnoError("close", dst, errno);
    if (err) return err;
    SHA256Digest got = TRY(hash.finish());
    if (hexDigest(got) != sha256) return errorf("%s changed while it was copied", src.c_str());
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

Error checkDigest(const std::string& root, const std::string& rel, const std::string& want) {
    SHA256Digest got = TRY(fileSHA256(joinPath(root, rel)));
    if (hexDigest(got) != want) return errorf("%s does not match the manifest", rel.c_str());
    return {};
}

}  // namespace

Error updateChangedFiles(const PartialUpdate& job, PartialOutcome* out) {
    *out = PartialOutcome{};
    const FileManifest& manifest = job.manifest;
    const uint64_t size = manifest.archiveSize;
    const DownloadTarget& from = job.archive->from;
    if (from.url.empty()) return Error("no download url");

    SparseArchive sparse;
    TRY(sparse.create(size, job.downloadsDir));
    uint64_t fetched = 0;
    size_t requests = 0;
    uint64_t total = 0;  // known once the plan is made
    auto fetchInto = [&](ByteRange r, std::string* keep) -> Error {
        ++requests;
        return fetchAssetRange(from, job.token, r, size,
                               [&](uint64_t at, const char* data, size_t n) -> Error {
                                   if (keep) keep->append(data, n);
                                   fetched += n;
                                   if (total > 0 && job.progress) {
                                       job.progress(int64_t(fetched), int64_t(total));
                                   }
                                   return sparse.write(at, data, n);
                               });
    };

    // The central directory, found from the archive's end records.
    const uint64_t tailAt = size > kZipTailBytes ? size - kZipTailBytes : 0;
    std::string tail;
    TRY(fetchInto({tailAt, size}, &tail));
    ZipDirectoryPlace place = TRY(locateZipDirectory(tail, tailAt, size));
    // Only the part of the directory that the tail does not already hold is fetched.
    const uint64_t dirEnd = place.offset + place.size;
    std::string dirBytes;
    if (place.offset >= tailAt) {
        dirBytes = tail.substr(place.offset - tailAt, place.size);
    } else {
        const uint64_t fetchEnd = std::min(dirEnd, tailAt);
        if (fetchEnd > place.offset) {
            TRY(fetchInto({place.offset, fetchEnd}, &dirBytes));
        }
        if (dirEnd > tailAt) dirBytes += tail.substr(0, dirEnd - tailAt);
    }
    std::vector<ZipDirEntry> entries = TRY(parseZipDirectory(dirBytes, place));
    std::vector<FileTarget> targets = TRY(matchDirectory(manifest, entries));

    // Compare with what is installed.
    std::map<std::string, FileStamp> installed = TRY(listInstalled(job.dir));
    HashCache cache = HashCache::load(job.cachePath);
    // Which installed files are the installed release's own, before this run adds to the cache.
    const HashCache record = cache;
    std::map<std::string, InstalledFile> have;
    for (const auto& [path, st] : installed) have[path] = {st.regular, st.size, st.perm};
    size_t hashed = 0, cached = 0;
    const auto hashStart = std::chrono::steady_clock::now();
    UpdatePlan plan = TRY(planUpdate(
        targets, currentUmask(),
        [&](const std::string& path) -> const InstalledFile* {
            auto it = have.find(path);
            return it == have.end() ? nullptr : &it->second;
        },
        [&](const std::string& path) -> Result<std::string> {
            const FileStamp& st = installed.at(path);
            std::string sha = cache.get(path, st);
            if (!sha.empty()) {
                ++cached;
                return sha;
            }
            SHA256Digest d = TRY(fileSHA256(joinPath(job.dir, path)));
            ++hashed;
            sha = hexDigest(d);
            cache.put(path, st, sha);
            return sha;
        }));
    // Kept even if the update fails further on: the hashing is the slow part. But while another
    // release is installed, the cache also says which files are the game's: paths of the new
    // release that the installed one did not have may hold the player's files.
    if (job.repair) {
        (void)cache.save(job.cachePath);
    } else if (record.loaded()) {
        cache.keepOnlyThoseOf(record);
        (void)cache.save(job.cachePath);
    }

    const std::vector<ByteRange> spans = zipEntrySpans(entries, place);
    std::vector<ByteRange> wanted;
    for (size_t i : plan.changed) wanted.push_back(spans[targets[i].index]);
    const std::vector<ByteRange> ranges = mergeRanges(wanted);
    uint64_t rangeBytes = 0;
    for (const ByteRange& r : ranges) rangeBytes += r.size();
    total = fetched + rangeBytes;

    const std::chrono::duration<double> hashTime = std::chrono::steady_clock::now() - hashStart;
    logf("Checked the installed game: %s files hashed, %s from the cache (%.1f s)",
         groupedCount(hashed).c_str(), groupedCount(cached).c_str(), hashTime.count());
    if (job.repair) {
        logf("Repairing game %s: %s of %s files missing or damaged, %s of %s", job.toTag.c_str(),
             groupedCount(plan.changed.size()).c_str(), groupedCount(plan.files).c_str(),
             decimalSize(total).c_str(), decimalSize(size).c_str());
    } else {
        logf("Updating game %s → %s: %s of %s files changed, %s of %s", job.fromTag.c_str(),
             job.toTag.c_str(), groupedCount(plan.changed.size()).c_str(),
             groupedCount(plan.files).c_str(), decimalSize(total).c_str(),
             decimalSize(size).c_str());
    }
    out->planLogged = true;
    if (job.progress) job.progress(int64_t(fetched), int64_t(total));

    for (const ByteRange& r : ranges) {
        TRY(fetchInto(r, nullptr));
    }
    logf("Fetched %s of %s in %s requests", decimalSize(fetched).c_str(),
         job.archive->listed.Name.c_str(), groupedCount(requests).c_str());

    // The new tree, beside the installed one.
    std::string scratch = TRY(makeScratchDir(job.dir));
    ScopeExit removeScratch([&] { (void)removeAll(scratch); });
    // Unchanged files are linked, so the changed ones are what needs room.
    TRY(checkDiskSpace(plan.changedBytes, dirName(scratch), job.toTag));
    for (const FileTarget& t : targets) {
        if (t.dir) {
            TRY(mkdirAll(joinPath(scratch, t.path), 0755));
        }
    }
    for (size_t i : plan.unchanged) {
        const FileTarget& t = targets[i];
        if (Error e = carryOver(joinPath(job.dir, t.path), joinPath(scratch, t.path),
                                installed.at(t.path), t.sha256)) {
            return e;
        }
    }
    // Unpacked by the very directory that was matched against the manifest, at the offsets it
    // gives; the changed files are created anew beside the links, never written through them.
    std::set<uint64_t> changedIndex;
    for (size_t i : plan.changed) changedIndex.insert(targets[i].index);
    const ZipIndex index{size, place, entries, spans};
    if (Error e = unpackEntries(sparse.fd(), index, scratch,
                                [&](uint64_t i) { return changedIndex.count(i) > 0; })) {
        return e;
    }
    for (size_t i : plan.changed) {
        const FileTarget& t = targets[i];
        TRY(checkDigest(scratch, t.path, t.sha256));
    }
    // A repair keeps everything the manifest does not name, whatever the cache says.
    const size_t kept =
        TRY(carryPlayerFiles(job.dir, scratch, job.repair || !record.loaded() ? nullptr : &record));

    TRY(replaceDir(scratch, job.dir));
    out->changed = plan.changed.size();
    out->playerFiles = kept;
    removeScratch.dismiss();

    // The new tree's digests are all known now; the next update reads nothing again.
    HashCache fresh;
    for (const FileTarget& t : targets) {
        if (t.dir) continue;
        if (Result<FileStamp> st = stampOf(joinPath(job.dir, t.path)))
            fresh.put(t.path, *st, t.sha256);
    }
    (void)fresh.save(job.cachePath);
    return {};
}

}  // namespace ov
