/*
 * Turns a release's game into download requests, and joins a game published in parts into one
 * archive file. Parts are fetched in the manifest's order, each checked by its own digest before
 * it is appended, and the joined file is hashed as a whole before the caller's function sees it.
 * With a resume folder the joined file can outlast a failed run, and the next run goes on after
 * the last part that still matches. Without one it is a temporary file and each run starts from
 * nothing.
 */
#include "release/archive_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <memory>
#include <optional>
#include <vector>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/sha256.h"
#include "core/temp_file.h"
#include "core/try.h"
#include "release/download_part.h"
#include "release/downloads_dir.h"

namespace ov {

namespace {

// Feeds bytes [from, to) of fd to hash.
Error hashRange(int fd, uint64_t from, uint64_t to, const std::string& path, Sha256& hash) {
    std::vector<char> buf(1 << 16);
    while (from < to) {
        // The last read is cut to the range: 100000 bytes are read as 65536 and then 34464, so
        // bytes after the range never reach the hash.
        const size_t want = size_t(std::min<uint64_t>(buf.size(), to - from));
        const ssize_t n = ::pread(fd, buf.data(), want, off_t(from));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError("read", path, errno);
        // The file ended before the range did. Without this error the loop would never advance
        // again.
        if (n == 0) return errorf("%s: shorter than expected", path.c_str());
        TRY(hash.update(buf.data(), size_t(n)));
        from += uint64_t(n);
    }
    return {};
}

Result<std::string> rangeSha256(int fd, uint64_t from, uint64_t to, const std::string& path) {
    Sha256 hash;
    TRY(hashRange(fd, from, to, path, hash));
    SHA256Digest d = TRY(hash.finish());
    return hexDigest(d);
}

// Appends the file at path to fd's end.
Error appendFile(int fd, const std::string& to, const std::string& path) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return errnoError("open", path, errno);
    // Neither pread nor ftruncate moves the file offset, so after a check or a cut it need not be
    // at the end. Writing from there could overwrite a part or leave a hole.
    if (::lseek(fd, 0, SEEK_END) < 0) return errnoError("seek", to, errno);
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError("read", path, errno);
        if (n == 0) return {};
        // A failure here can leave a piece of the file behind; downloadGameParts cuts a kept file
        // back to the last complete part.
        TRY(writeAll(fd, buf.data(), size_t(n), to));
    }
}

// The number of leading parts that the joined file left by an earlier run holds intact, after
// cutting it back to their end.
Result<size_t> keptParts(const FileManifest& m, int fd, const std::string& path, int64_t have) {
    // With parts of 100, 100 and 50 bytes and 230 on disk, the first two fit and are hashed, but
    // the third would need 250. If both match, the file is cut to 200 and 2 is returned.
    size_t n = 0;
    uint64_t end = 0;
    while (n < m.parts.size() && end + m.parts[n].size <= uint64_t(have)) {
        Result<std::string> got = rangeSha256(fd, end, end + m.parts[n].size, path);
        // A read error counts like a wrong digest: the part and those after it are fetched again,
        // and the download does not fail for it.
        if (!got || *got != m.parts[n].sha256) break;
        end += m.parts[n].size;
        ++n;
    }
    if (::ftruncate(fd, off_t(end)) != 0) return errnoError("truncate", path, errno);
    return n;
}

}  // namespace

bool gameInParts(const ReleaseAssets& assets) { return !assets.game && !assets.gameParts.empty(); }

std::string partsNeedManifest(const ReleaseAssets& assets) {
    return "release " + assets.tag + " publishes " + assets.names.game +
           " in parts, which can only be installed with its trusted file manifest (" +
           manifestAssetName(assets.names.game) + ")";
}

// Gives one request for a game in a single archive, otherwise one for each part in the manifest's
// order. Building the requests fetches none of the parts, so downloadGameParts also uses it as a
// check beforehand.
Result<ArchiveSource> gameArchiveSource(const ReleaseAssets& assets, const FileManifest* manifest,
                                        const std::string& token) {
    ArchiveSource source;
    if (assets.game) {
        const ReleaseAsset& a = assets.game->file;
        // The manifest's size comes first, then the release's own listing; 0 stands for a size
        // that neither gives.
        const uint64_t size = manifest != nullptr  ? manifest->archiveSize
                              : a.listed.Size >= 0 ? uint64_t(a.listed.Size)
                                                   : 0;
        source.parts.push_back({TRY(assetRequest(a, token)), a.listed.Name, size});
        return source;
    }
    if (assets.gameParts.empty()) return errorf("the release has no %s", assets.names.game.c_str());
    if (manifest == nullptr || manifest->parts.empty()) return Error(partsNeedManifest(assets));
    const size_t count = manifest->parts.size();
    for (size_t i = 0; i < count; ++i) {
        const ManifestPart& p = manifest->parts[i];
        const char* name = p.name.c_str();
        // Names are compared position by position, so the release's parts have to be in the
        // manifest's order as well as present.
        if (i >= assets.gameParts.size() || assets.gameParts[i].file.listed.Name != p.name) {
            return errorf("part %zu of %zu of the game, %s, is missing from release %s", i + 1,
                          count, name, assets.tag.c_str());
        }
        const ReleaseAsset& a = assets.gameParts[i].file;
        // A negative listed size means the release gives none, so there is nothing to compare. A
        // digest that is not well formed is passed over below in the same way.
        if (a.listed.Size >= 0 && uint64_t(a.listed.Size) != p.size) {
            return errorf("%s is damaged: the release lists %" PRId64
                          " bytes, its file manifest %" PRIu64,
                          name, a.listed.Size, p.size);
        }
        if (a.digest.wellFormed() && a.digest.hex != p.sha256) {
            return errorf("%s is damaged: its digest is not the one its file manifest lists", name);
        }
        Result<HttpRequest> request = assetRequest(a, token);
        if (!request) return Error::wrap(p.name + ": ", request.error());
        source.parts.push_back({std::move(*request), p.name, p.size});
    }
    return source;
}

Error downloadGameParts(const ReleaseAssets& assets, const FileManifest& manifest,
                        const std::string& token, const ProgressFunc& progress,
                        const DownloadOptions& opts,
                        const std::function<Error(const std::string& path)>& use) {
    // Checks that every part is there before a byte is fetched.
    TRY(gameArchiveSource(assets, &manifest, token));
    const std::string& name = assets.names.game;

    // The order of these declarations matters, since locals are destroyed in reverse: the part
    // file goes before the folder it was made from, and the guard declared further down runs while
    // the part file still exists.
    std::optional<DownloadsDir> folder;
    std::unique_ptr<PartFile> kept;
    TempFile temp;
    if (!opts.resumeDir.empty()) {
        folder.emplace(TRY(DownloadsDir::open(opts.resumeDir)));
        kept = std::make_unique<PartFile>(*folder, name);
        // The joined file is opened and recorded under the digest of the whole archive, not that
        // of a part.
        const std::string digest = "sha256:" + manifest.archiveSha256;
        TRY(kept->open(digest));
        TRY(kept->saveRecord({digest, int64_t(manifest.archiveSize), ""}));
    } else {
        TRY(temp.create("orrin-", ".zip"));
    }
    const int fd = kept ? kept->fd() : temp.fd();
    const std::string path = kept ? kept->path() : temp.path();
    // Whatever ends this call, the joined file is kept only when it holds a part worth keeping.
    bool keep = true;
    // Holds references, so it acts on the values at the moment of return, including the early
    // returns made by TRY.
    struct Discard {
        std::unique_ptr<PartFile>& part;
        bool& keep;
        ~Discard() {
            if (part && !keep) part->discard();
        }
    } discard{kept, keep};

    const size_t done = kept ? TRY(keptParts(manifest, fd, path, kept->resumedBytes())) : 0;
    // base is the end of the last complete part in the joined file. With parts of 100, 100 and 50
    // bytes and two kept it starts at 200, and 30 bytes into the third part the progress reads 230
    // of 250.
    uint64_t base = 0;
    for (size_t i = 0; i < done; ++i) base += manifest.parts[i].size;
    const int64_t total = int64_t(manifest.archiveSize);
    if (progress) progress(int64_t(base), total);
    for (size_t i = done; i < manifest.parts.size(); ++i) {
        const ManifestPart& p = manifest.parts[i];
        // The manifest's digest and size for the part are the ones that count: the release
        // vouches for the manifest, not necessarily for each part.
        ReleaseAsset part = assets.gameParts[i].file;
        part.digest = parseDigest("sha256:" + p.sha256);
        part.listed.Digest = "sha256:" + p.sha256;
        part.listed.Size = int64_t(p.size);
        DownloadOptions each = opts;
        // The caller's check and observers are not run on single parts; the digest set above
        // proves each one.
        each.check = nullptr;
        each.observers.clear();
        const uint64_t at = base;
        Error err = downloadVerified(
            &part, token,
            [&](int64_t n, int64_t) {
                if (progress) progress(int64_t(at) + n, total);
            },
            each, [&](const std::string& partPath) { return appendFile(fd, path, partPath); });
        if (err) {
            // Complete parts are worth resuming from, but a piece of the failed one may follow
            // them. If it cannot be cut off, the whole file is given up.
            keep = base > 0;
            if (kept && ::ftruncate(fd, off_t(base)) != 0) keep = false;
            return Error::wrap(p.name + ": ", err);
        }
        // Moved on only after the part is appended, so a failure in the next one cuts back to
        // exactly this point.
        base += p.size;
    }
    // From here the joined file goes whatever happens. If the whole does not match although each
    // part did, resuming would only repeat the failure; otherwise the file has served its purpose
    // once use returns, so use must not leave work on the path for later.
    keep = false;
    const std::string whole = TRY(rangeSha256(fd, 0, manifest.archiveSize, path));
    if (whole != manifest.archiveSha256) {
        return errorf("the parts of %s do not make the archive its file manifest describes",
                      name.c_str());
    }
    return use(path);
}

}  // namespace ov
