/*
 * Finds NUL bytes in entry names by reading the central directory straight from the descriptor.
 * The file's tail gives the directory's place, and the directory's bytes give the records. Any
 * step that fails ends the call with its error.
 */
#include "archive/central_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/zip_directory.h"
#include "core/try.h"

namespace ov {
namespace {

// pread may return fewer bytes than asked, so it loops until n are in; a file that ends sooner is
// an error, never a short result.
Result<std::string> readAt(int fd, uint64_t offset, size_t n) {
    std::string buf(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::pread(fd, buf.data() + got, n - got, static_cast<off_t>(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errnoError("read", "zip archive", errno);
        if (k == 0) return Error("zip: not a valid zip file");
        got += static_cast<size_t>(k);
    }
    return buf;
}

}  // namespace

Result<std::vector<bool>> namesWithNul(int fd, uint64_t count) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errnoError("stat", "zip archive", errno);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The min keeps the subtraction from wrapping: a file shorter than kZipTailBytes is read
    // whole, from offset 0.
    const uint64_t tailOffset = size - std::min<uint64_t>(size, kZipTailBytes);
    std::string tail = TRY(readAt(fd, tailOffset, static_cast<size_t>(size - tailOffset)));
    ZipDirectoryPlace place = TRY(locateZipDirectory(tail, tailOffset, size));
    std::string dir = TRY(readAt(fd, place.offset, static_cast<size_t>(place.size)));
    std::vector<ZipDirEntry> entries = TRY(parseZipDirectory(dir, place));
    // Both readings must agree on the entries, or the flags would belong to other names.
    if (entries.size() != count) return Error("zip: not a valid zip file");

    std::vector<bool> out;
    out.reserve(entries.size());
    for (const ZipDirEntry& e : entries) out.push_back(e.name.find('\0') != std::string::npos);
    return out;
}

}  // namespace ov
