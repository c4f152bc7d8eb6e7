#include "core/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "core/paths.h"

namespace ov {

namespace {

// Attempts at a free name before giving up (as Go's os.CreateTemp).
constexpr int kTempNameAttempts = 10000;

}  // namespace

std::string tempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

TempFile::~TempFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
}

Error TempFile::create(const std::string& prefix, const std::string& suffix) {
    static thread_local std::mt19937 gen{std::random_device{}()};
    const std::string dir = tempFolder();
    for (int i = 0; i < kTempNameAttempts; ++i) {
        std::string path =
            joinPath(dir, prefix + std::to_string(static_cast<uint32_t>(gen())) + suffix);
        fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd_) {
            path_ = path;
            return {};
        }
        if (errno != EEXIST) return errnoError("open", path, errno);
    }
    return errorf("open %s: no free temporary name", joinPath(dir, prefix + "*" + suffix).c_str());
}

Error TempFile::close() { return fd_.close(path_); }

}  // namespace ov
