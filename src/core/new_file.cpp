#include "core/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/fsutil.h"
#include "core/try.h"

namespace ov {

NewFile::NewFile(UniqueFd fd, std::string path, NewFileOptions options)
    : fd_(std::move(fd)), path_(std::move(path)), options_(options) {
    if (options_.hash) sha_ = std::make_unique<Sha256>();
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      options_(other.options_),
      sha_(std::move(other.sha_)),
      finished_(std::exchange(other.finished_, true)) {}

NewFile::~NewFile() {
    if (finished_) return;
    fd_.reset();
    if (options_.removeUnfinished) ::unlink(path_.c_str());
}

Result<UniqueFd> NewFile::openNew(const std::string& path, int access) {
    UniqueFd fd(::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errnoError("open", path, errno);
    return fd;
}

Result<NewFile> NewFile::create(const std::string& path, NewFileOptions options) {
    return NewFile(TRY(openNew(path, O_WRONLY)), path, options);
}

Result<NewFile> NewFile::resume(const std::string& path, uint64_t size, bool* resumed) {
    *resumed = false;
    const NewFileOptions keep{.hash = false, .removeUnfinished = false};
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        uint64_t(st.st_size) == size) {
        *resumed = true;
        return NewFile(std::move(fd), path, keep);
    }
    fd.reset();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoError("remove", path, errno);
    fd = TRY(openNew(path, O_RDWR));
    // The size comes first, so a file cut short by a crash is still known for what it is; the
    // pieces not yet written are holes that take no room.
    if (::ftruncate(fd.get(), off_t(size)) != 0) {
        const int err = errno;
        (void)::unlink(path.c_str());
        return errnoError("size", path, err);
    }
    return NewFile(std::move(fd), path, keep);
}

Error NewFile::write(const void* data, size_t n) {
    if (finished_) return errorf("write %s: already finished", path_.c_str());
    if (sha_) TRY(sha_->update(data, n));
    hashed_ += n;
    return writeAll(fd_.get(), data, n, path_);
}

Error NewFile::writeAt(uint64_t offset, const void* data, size_t n) {
    if (finished_) return errorf("write %s: already finished", path_.c_str());
    if (sha_ && offset == hashed_) {
        TRY(sha_->update(data, n));
        hashed_ += n;
    } else if (sha_) {
        // Only when hashing was on: an unhashed file is written from several threads at once,
        // and even resetting a null pointer is a store they would race on.
        sha_.reset();
    }
    return writeAllAt(fd_.get(), offset, data, n, path_);
}

Result<std::string> NewFile::finish(mode_t perm) {
    if (finished_) return errorf("close %s: already finished", path_.c_str());
    if (::fchmod(fd_.get(), perm & 07777) != 0) return errnoError("chmod", path_, errno);
    TRY(fd_.close(path_));
    std::string digest;
    if (sha_) digest = hexDigest(TRY(sha_->finish()));
    finished_ = true;
    return digest;
}

mode_t currentUmask() {
#ifdef __linux__
    // umask(2) can only read the mask by changing it, which would race with other threads
    // creating files; Linux shows it in the process status instead.
    if (Result<std::string> status = readFile("/proc/self/status")) {
        size_t at = status->find("\nUmask:");
        if (at != std::string::npos)
            return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
    }
#endif
    mode_t old = ::umask(022);
    ::umask(old);
    return old;
}

}  // namespace ov
