#include "core/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace ov {

void UniqueFd::reset(int fd) {
    int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
}

Error UniqueFd::close(const std::string& path) {
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return errnoError("close", path, errno);
    return {};
}

}  // namespace ov
