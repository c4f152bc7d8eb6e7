#include "release/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>

#include "archive/unzip.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "release/dir_swap.h"

namespace ov {

namespace {

// Attempts at a free temporary name before giving up (as Go's os.CreateTemp).
constexpr int kTempNameAttempts = 10000;
constexpr std::string_view kSha256Prefix = "sha256:";

std::string tempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// The temporary archive: closed and removed on every exit.
class TempFile {
  public:
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // Creates "<temp folder>/orrin-<digits>.zip" exclusively with mode 0600.
    Error create() {
        static thread_local std::mt19937 gen{std::random_device{}()};
        std::string dir = tempFolder();
        for (int i = 0; i < kTempNameAttempts; ++i) {
            std::string path =
                joinPath(dir, "orrin-" + std::to_string(static_cast<uint32_t>(gen())) + ".zip");
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                fd_ = fd;
                path_ = path;
                return {};
            }
            if (errno != EEXIST) return errnoError("open", path, errno);
        }
        return errorf("open %s: no free temporary name", joinPath(dir, "orrin-*.zip").c_str());
    }
    Error close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return errnoError("close", path_, errno);
        return {};
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// Hashes what passes through on its way to the next writer.
class Sha256Writer : public Writer {
  public:
    explicit Sha256Writer(Writer& next) : next_(next) {}
    Error write(const char* data, size_t n) override {
        if (Error err = hash_.update(data, n)) return err;
        return next_.write(data, n);
    }
    Result<std::string> hex() {
        Result<SHA256Digest> digest = hash_.finish();
        if (!digest) return digest.error();
        return hexDigest(*digest);
    }

  private:
    Writer& next_;
    Sha256 hash_;
};

// Shows every byte to an archive check on its way to the next writer.
class CheckedWriter : public Writer {
  public:
    CheckedWriter(Writer& next, ArchiveCheck& check) : next_(next), check_(check) {}
    Error write(const char* data, size_t n) override {
        if (Error err = check_.update(data, n)) return err;
        return next_.write(data, n);
    }

  private:
    Writer& next_;
    ArchiveCheck& check_;
};

// Removes a scratch folder on every exit unless it was handed over.
struct ScratchGuard {
    std::string path;
    ~ScratchGuard() {
        if (!path.empty()) (void)removeAll(path);
    }
};

}  // namespace

Error FdWriter::write(const char* data, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd_, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errnoError("write", path_, errno);
        data += k;
        n -= static_cast<size_t>(k);
    }
    return {};
}

Error progressWriter::write(const char* data, size_t n) {
    if (n == 0) return {};
    n_ += static_cast<int64_t>(n);
    if (cb_) cb_(n_, total_);
    return w_.write(data, n);
}

Error httpGetFile(const std::string& url, Writer& dst, const std::string& token, bool asset,
                  const ProgressFunc& progress, std::chrono::milliseconds limit) {
    Result<HttpRequest> req = newGetRequest(url);
    if (!req) return req.error();
    applyGitHubHeaders(*req, token, asset);
    auto resp = httpSend(*req, limit);
    if (!resp) return resp.error();
    HttpResponse& r = **resp;
    if (r.statusCode() != 200) return errorf("download %s", r.status().c_str());
    if (progress) {
        int64_t total = r.contentLength();
        progress(0, total);
        progressWriter counted(dst, total, progress);
        return r.read([&](const char* data, size_t n) { return counted.write(data, n); });
    }
    return r.read([&](const char* data, size_t n) { return dst.write(data, n); });
}

Error downloadZipToDir(const ghAsset* asset, const std::string& targetDir, const std::string& token,
                       const ProgressFunc& progress, const UnpackOptions& unpack) {
    if (asset == nullptr) return Error("no download url");
    DownloadTarget from = downloadTarget(*asset, token);
    if (from.url.empty()) return Error("no download url");

    // Only "sha256:" digests are checked; older assets list none, other algorithms are not ours.
    bool verify = asset->Digest.size() >= kSha256Prefix.size() &&
                  toLowerASCII(asset->Digest.substr(0, kSha256Prefix.size())) == kSha256Prefix;

    if (Error e = cleanStaleScratch(targetDir)) return e;

    TempFile temp;
    if (Error e = temp.create()) return e;
    FdWriter file(temp.fd(), temp.path());
    Sha256Writer hashed(file);
    Writer& hashedOrNot = verify ? static_cast<Writer&>(hashed) : static_cast<Writer&>(file);
    std::optional<CheckedWriter> checked;
    if (unpack.check) checked.emplace(hashedOrNot, *unpack.check);
    Writer& dst = checked ? static_cast<Writer&>(*checked) : hashedOrNot;
    if (Error e = httpGetFile(from.url, dst, token, from.asset, progress)) return e;
    if (Error e = temp.close()) return e;

    if (verify) {
        Result<std::string> got = hashed.hex();
        if (!got) return got.error();
        std::string want = toLowerASCII(asset->Digest.substr(kSha256Prefix.size()));
        if (*got != want) {
            return errorf(
                "digest mismatch for asset %s: the release lists %s, the download is sha256:%s",
                asset->Name.c_str(), asset->Digest.c_str(), got->c_str());
        }
    }

    if (unpack.check) {
        if (Error e = unpack.check->finish(temp.path())) return e;
    }

    Result<uint64_t> needed = unpackedSize(temp.path());
    if (!needed) return needed.error();
    Result<std::string> scratch = makeScratchDir(targetDir);
    if (!scratch) return scratch.error();
    ScratchGuard guard{*scratch};
    // Asked once the scratch folder exists, as the target's parent may only just have been made.
    if (Error e = checkDiskSpace(*needed, dirName(*scratch), unpack.release, unpack.freeSpace)) {
        return e;
    }
    if (Error e = unzip(temp.path(), *scratch)) return e;
    if (Error e = replaceDir(*scratch, targetDir)) return e;
    guard.path.clear();
    return {};
}

}  // namespace ov
