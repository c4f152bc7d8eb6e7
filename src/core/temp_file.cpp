#include "core/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <utility>

#include "core/paths.h"

namespace ov {

namespace {

// Attempts at a free name before giving up (as Go's os.CreateTemp).
constexpr int kTempNameAttempts = 10000;

std::mutex tempFolderMu;
std::string tempFolderSetting;  // guarded by tempFolderMu; empty: /tmp

}  // namespace

std::string tempFolder() {
    std::lock_guard<std::mutex> lock(tempFolderMu);
    return tempFolderSetting.empty() ? std::string("/tmp") : tempFolderSetting;
}

void setTempFolder(std::string dir) {
    std::lock_guard<std::mutex> lock(tempFolderMu);
    tempFolderSetting = std::move(dir);
}

TempFile::~TempFile() {
    fd_.reset();
    if (dir_) {
        ::unlinkat(dir_.get(), name_.c_str(), 0);
    } else if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

namespace {

// Opens a fresh "<prefix><digits><suffix>" in dirFd (AT_FDCWD: dir is a path) and returns its
// name.
Result<std::string> openFresh(int dirFd, const std::string& dir, const std::string& prefix,
                              const std::string& suffix, UniqueFd* fd) {
    static thread_local std::mt19937 gen{std::random_device{}()};
    for (int i = 0; i < kTempNameAttempts; ++i) {
        std::string name = prefix + std::to_string(static_cast<uint32_t>(gen())) + suffix;
        std::string at = dirFd == AT_FDCWD ? joinPath(dir, name) : name;
        fd->reset(
            ::openat(dirFd, at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (*fd) return name;
        if (errno != EEXIST) return errnoError("open", joinPath(dir, name), errno);
    }
    return errorf("open %s: no free temporary name", joinPath(dir, prefix + "*" + suffix).c_str());
}

}  // namespace

Error TempFile::create(const std::string& prefix, const std::string& suffix) {
    const std::string dir = tempFolder();
    Result<std::string> name = openFresh(AT_FDCWD, dir, prefix, suffix, &fd_);
    if (!name) return name.error();
    path_ = joinPath(dir, *name);
    return {};
}

Error TempFile::createIn(int dirFd, const std::string& dirPath, const std::string& prefix,
                         const std::string& suffix) {
    UniqueFd dir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!dir) return errnoError("open", dirPath, errno);
    Result<std::string> name = openFresh(dir.get(), dirPath, prefix, suffix, &fd_);
    if (!name) return name.error();
    dir_ = std::move(dir);
    name_ = *name;
    path_ = joinPath(dirPath, name_);
    return {};
}

Error TempFile::renameTo(const std::string& name) {
    if (!dir_) return errorf("rename %s: not made in a folder of its own", path_.c_str());
    if (::renameat(dir_.get(), name_.c_str(), dir_.get(), name.c_str()) != 0) {
        return errnoError("rename", path_, errno);
    }
    dir_.reset();
    name_.clear();
    path_.clear();
    return {};
}

Error TempFile::close() { return fd_.close(path_); }

}  // namespace ov
