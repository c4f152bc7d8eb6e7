#include "release/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "core/temp_file.h"
#include "core/try.h"
#include "release/download_part.h"

namespace ov {

namespace {

// The SHA-256 of everything observed; reset starts a new one.
class Sha256Observer : public ByteObserver {
  public:
    Sha256Observer() : hash_(std::make_unique<Sha256>()) {}
    Error observe(const char* data, size_t n) override { return hash_->update(data, n); }
    void reset() override { hash_ = std::make_unique<Sha256>(); }
    Result<std::string> hex() {
        SHA256Digest digest = TRY(hash_->finish());
        return hexDigest(digest);
    }

  private:
    std::unique_ptr<Sha256> hash_;
};

// Feeds the first n bytes of the file at path to every observer.
Error observePrefix(const std::string& path, int64_t n, const std::vector<ByteObserver*>& obs) {
    int64_t left = n;
    Error err = readChunks(path, [&](const char* data, size_t k) -> Error {
        size_t take = size_t(std::min<int64_t>(left, int64_t(k)));
        for (ByteObserver* o : obs) {
            TRY(o->observe(data, take));
        }
        left -= int64_t(take);
        return left == 0 ? Error("prefix read") : Error();
    });
    if (left == 0) return {};
    if (err) return err;
    return errorf("read %s: shorter than %lld bytes", path.c_str(), static_cast<long long>(n));
}

}  // namespace

Error downloadVerified(const ReleaseAsset* resolved, const std::string& token,
                       const ProgressFunc& progress, const DownloadOptions& opts,
                       const std::function<Error(const std::string& path)>& use) {
    if (resolved == nullptr) return Error("no download url");
    HttpRequest request = TRY(assetRequest(*resolved, token));
    const ghAsset* asset = &resolved->listed;

    // Only "sha256:" digests are checked; older assets list none, other algorithms are not ours.
    const ListedDigest& listed = resolved->digest;
    const bool verify = listed.sha256;

    // The root's downloads folder, when there is one, holds whatever is written: a part kept
    // across runs, or this run's temporary file. It goes again once nothing is left in it.
    std::optional<DownloadsDir> folder;
    if (!opts.resumeDir.empty()) {
        Result<DownloadsDir> opened = DownloadsDir::open(opts.resumeDir);
        if (!opened) return opened.error();
        folder.emplace(std::move(*opened));
    }
    ScopeExit tidyFolder([&] {
        if (folder) folder->removeIfEmpty();
    });
    const std::string writeDir = folder ? folder->path() : tempFolder();

    // A part kept across runs where a digest can prove the stitched file; a part that cannot be
    // opened only costs the resume, not the download.
    std::unique_ptr<PartFile> part;
    if (verify && folder && PartFile::usableName(asset->Name)) {
        part = std::make_unique<PartFile>(*folder, asset->Name);
        if (part->open(asset->Digest)) part.reset();
    }
    TempFile temp;
    if (!part) {
        if (folder) {
            TRY(temp.createIn(folder->fd(), folder->path(), kTempDownloadPrefix, ".zip"));
        } else {
            TRY(temp.create("orrin-", ".zip"));
        }
    }
    const int fd = part ? part->fd() : temp.fd();
    const std::string path = part ? part->path() : temp.path();

    // What is still missing must fit where it is written: a download that fills the disk helps
    // nobody and leaves every later write of the launcher failing.
    bool noRoom = false;
    auto roomFor = [&](int64_t total, int64_t have) -> Error {
        if (total <= have) return {};
        if (!opts.room.fits) return {};
        Error e = opts.room.fits(uint64_t(total - have), writeDir);
        noRoom = bool(e);
        return e;
    };
    FetchState st;
    if (part && part->resumedBytes() > 0) {
        st = {part->resumedBytes(), part->record().size, part->record().validator};
    }
    // Ends a failed download: bytes are worth keeping for the next run, an empty part is not,
    // and nothing is kept of a download that does not fit or that filled the disk.
    auto fail = [&](const Error& e) -> Error {
        if (noRoom) {
            if (part) part->discard();
            return e;
        }
        if (e.kind() == ErrorKind::DiskFull && opts.room.filledUp) {
            const int64_t total = st.total >= 0 ? st.total : asset->Size;
            if (part) {
                part->discard();
            } else {
                // Emptied now so the free space reported is the real one; temp removes the file.
                int ignored = ::ftruncate(fd, 0);
                (void)ignored;
            }
            return opts.room.filledUp(total, writeDir);
        }
        if (part && st.have == 0) part->discard();
        return e;
    };
    if (Error e = roomFor(asset->Size, st.have)) return fail(e);

    Sha256Observer sha;
    std::vector<ByteObserver*> observers = opts.observers;
    if (verify) observers.insert(observers.begin(), &sha);
    if (opts.check) observers.push_back(opts.check);

    // A large asset whose digest proves the stitched file comes over several connections when
    // the host serves ranges; a part left by such a download goes on the same way, one left by a
    // single connection (or an older launcher) goes on as it began.
    RangesState slices;
    if (part) {
        const PartRecord& rec = part->record();
        if (!rec.ranges.empty() && !rec.validator.empty()) {
            slices = {rec.size, rec.validator, rec.ranges};
        } else if (!rec.ranges.empty()) {
            // Slices that cannot be asked for again: the part's length says nothing.
            TRY(part->restart());
            st = FetchState{};
        }
        if (slices.ranges.empty() && st.have == 0 && asset->Size >= kManyConnectionsFrom) {
            FetchJob probe;
            probe.request = request;
            probe.policy = opts.policy;
            slices = probeSlices(probe);
        }
    }
    if (!slices.ranges.empty()) {
        st = {slices.have(), slices.total, slices.validator};
        if (slices.have() > 0) {
            logf("Resuming download of %s over %zu connections, %lld of %lld bytes on disk",
                 asset->Name.c_str(), slices.ranges.size(), static_cast<long long>(slices.have()),
                 static_cast<long long>(slices.total));
        }
    } else if (st.have > 0) {
        // The bytes on disk count towards every digest: the whole stitched file is checked.
        if (Error e = observePrefix(path, st.have, observers)) return fail(e);
        logf("Resuming download of %s from byte %lld of %lld", asset->Name.c_str(),
             static_cast<long long>(st.have), static_cast<long long>(st.total));
    }

    FetchJob job;
    job.request = std::move(request);
    job.name = asset->Name;
    job.fd = fd;
    job.path = path;
    job.observers = observers;
    job.progress = progress;
    job.policy = opts.policy;
    job.provenLater = verify;
    job.onAnswer = [&](const FetchState& now) -> Error {
        TRY(roomFor(now.total, now.have));
        if (part) {
            TRY(part->saveRecord({asset->Digest, now.total, now.validator}));
        }
        return {};
    };

    auto sliced = [&]() -> Error {
        TRY(roomFor(slices.total, slices.have()));
        return fetchSlices(job, slices, [&](const RangesState& now) -> Error {
            return part->saveRecord({asset->Digest, now.total, now.validator, now.ranges});
        });
    };
    const std::string& want = listed.hex;
    for (int round = 0;; ++round) {
        if (round == 0 && !slices.ranges.empty()) {
            Error e = sliced();
            st.have = slices.have();
            if (e && !slices.changed) return fail(e);
            if (e) {
                // The host now serves another file under that address: start over on one
                // connection, as a changed file does there.
                logf("Download of %s: %s; starting over", asset->Name.c_str(),
                     withoutQueries(e.message()).c_str());
                TRY(part->restart());
                for (ByteObserver* o : observers) o->reset();
                st = FetchState{};
                if (Error e2 = fetchResumable(job, st)) return fail(e2);
            }
        } else if (Error e = fetchResumable(job, st)) {
            return fail(e);
        }
        if (!verify) break;
        std::string got = TRY(sha.hex());
        if (got == want) break;
        if (round == 1) {
            if (part) part->discard();
            return errorf(
                "digest mismatch for asset %s: the release lists %s, the download is sha256:%s",
                asset->Name.c_str(), asset->Digest.c_str(), got.c_str());
        }
        // A stitched file can hold pieces of two versions; the whole file once more settles it.
        if (part) {
            TRY(part->restart());
        } else if (::ftruncate(fd, 0) != 0) {
            return errnoError("truncate", path, errno);
        }
        for (ByteObserver* o : observers) o->reset();
        st = FetchState{};
    }
    if (!part) {
        TRY(temp.close());
    }

    // From here the file is whole (and proven where a digest is listed): a part is kept only
    // for a download that did not finish, so it goes whatever checking or its use does.
    ScopeExit discardPart([&] {
        if (part) part->discard();
    });
    if (opts.check) {
        TRY(opts.check->finish(path));
    }
    return use(path);
}

}  // namespace ov
