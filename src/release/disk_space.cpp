/*
 * Measures the free space of a filesystem and refuses work that needs more, with both sizes in
 * readable units.
 */
#include "release/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "core/format.h"

namespace ov {

Result<uint64_t> freeDiskSpace(const std::string& path) {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return errnoError("statfs", path, errno);
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize. Widening first
    // keeps the product from overflowing 32 bits.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

std::string diskBytes(uint64_t n) {
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (n < 1024) return strformat("%llu B", static_cast<unsigned long long>(n));
    double v = static_cast<double>(n) / 1024.0;
    size_t unit = 0;
    // 1536 prints as "1.5 KB"; TB is the last unit, however large the number.
    while (v >= 1024.0 && unit + 1 < std::size(units)) {
        v /= 1024.0;
        ++unit;
    }
    return strformat("%.1f %s", v, units[unit]);
}

Error checkDiskSpace(uint64_t needed, const std::string& dir, const std::string& release,
                     const FreeSpaceFunc& freeSpace) {
    Result<uint64_t> free = freeSpace ? freeSpace(dir) : freeDiskSpace(dir);
    // Space that cannot be measured does not block the work, and an exact fit passes.
    if (!free || needed <= *free) return {};
    const std::string what = release.empty() ? "" : " for " + release;
    return errorf("not enough disk space%s: needs %s, %s free on %s", what.c_str(),
                  diskBytes(needed).c_str(), diskBytes(*free).c_str(), dir.c_str());
}

}  // namespace ov
