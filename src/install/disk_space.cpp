/*
 * Compares the bytes an update needs with what the file system has free and words the failure.
 * diskRoom bundles the check made beforehand and the explanation given after a full disk into the
 * pair of callbacks a download takes.
 */
#include "install/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "core/format.h"
#include "core/human_bytes.h"

namespace ov {

Result<uint64_t> freeDiskSpace(const std::string& path) {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return errnoError("statfs", path, errno);
    // Blocks are counted in f_frsize units. Widening before multiplying matters: 2000000 blocks of
    // 4096 bytes are 8192000000, more than 32 bits hold.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

Error checkDiskSpace(uint64_t needed, const std::string& dir, const std::string& release,
                     const FreeSpaceFunc& freeSpace) {
    Result<uint64_t> free = freeSpace ? freeSpace(dir) : freeDiskSpace(dir);
    // An exact fit passes.
    if (!free || needed <= *free) return {};
    const std::string what = release.empty() ? "" : " for " + release;
    return errorf("not enough disk space%s: needs %s, %s free on %s", what.c_str(),
                  binarySize(needed).c_str(), binarySize(*free).c_str(), dir.c_str());
}

Error diskFullError(int64_t needed, const std::string& dir, const std::string& release,
                    const FreeSpaceFunc& freeSpace) {
    // Negative means unknown, and is tested before the cast would turn it into a huge size.
    if (needed >= 0) {
        if (Error e = checkDiskSpace(uint64_t(needed), dir, release, freeSpace)) return e;
    }
    const std::string what = release.empty() ? "" : " for " + release;
    return errorf("not enough disk space%s: the disk holding %s filled up during the download",
                  what.c_str(), dir.c_str());
}

DownloadRoom diskRoom(const std::string& release, const FreeSpaceFunc& freeSpace) {
    // Captured by value, since the callbacks outlive this call's reference parameters.
    return {[=](uint64_t needed, const std::string& dir) {
                return checkDiskSpace(needed, dir, release, freeSpace);
            },
            [=](int64_t needed, const std::string& dir) {
                return diskFullError(needed, dir, release, freeSpace);
            }};
}

}  // namespace ov
