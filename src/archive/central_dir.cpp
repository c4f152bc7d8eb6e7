#include "archive/central_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ov {
namespace {

constexpr uint32_t kEndSig = 0x06054b50;           // end of central directory
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;  // zip64 end of central directory locator
constexpr uint32_t kEnd64Sig = 0x06064b50;         // zip64 end of central directory
constexpr uint32_t kCentralSig = 0x02014b50;       // central directory file header

constexpr size_t kEndSize = 22;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kMaxComment = 0xffff;

uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

Error invalid() { return Error("zip: not a valid zip file"); }

Result<std::string> readAt(int fd, uint64_t offset, size_t n) {
    std::string buf(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::pread(fd, buf.data() + got, n - got, static_cast<off_t>(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errnoError("read", "zip archive", errno);
        if (k == 0) return invalid();
        got += static_cast<size_t>(k);
    }
    return buf;
}

struct Directory {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t count = 0;
};

// Where an end record at endAt (file offset) says the central directory lies, following the
// zip64 locator when the record's fields are saturated.
Result<Directory> directoryOf(int fd, uint64_t fileSize, uint64_t endAt, const unsigned char* e) {
    Directory d{le(e + 16, 4), le(e + 12, 4), le(e + 10, 2)};
    const bool wide = d.offset == 0xffffffff || d.size == 0xffffffff || d.count == 0xffff;
    if (wide && endAt >= kEnd64LocatorSize) {
        Result<std::string> loc = readAt(fd, endAt - kEnd64LocatorSize, kEnd64LocatorSize);
        if (!loc) return loc.error();
        const auto* l = reinterpret_cast<const unsigned char*>(loc->data());
        if (le(l, 4) == kEnd64LocatorSig) {
            const uint64_t end64At = le(l + 8, 8);
            if (end64At > fileSize || fileSize - end64At < kEnd64Size) return invalid();
            Result<std::string> rec = readAt(fd, end64At, kEnd64Size);
            if (!rec) return rec.error();
            const auto* r = reinterpret_cast<const unsigned char*>(rec->data());
            if (le(r, 4) != kEnd64Sig) return invalid();
            d = Directory{le(r + 48, 8), le(r + 40, 8), le(r + 32, 8)};
        }
    }
    if (d.offset > fileSize || d.size > fileSize - d.offset) return invalid();
    return d;
}

// The NUL flags of the directory d, or an error when it does not hold exactly `count` whole
// records.
Result<std::vector<bool>> scanDirectory(int fd, const Directory& d, uint64_t count) {
    if (d.size > kMaxCentralDirBytes || d.count != count) return invalid();
    Result<std::string> cd = readAt(fd, d.offset, static_cast<size_t>(d.size));
    if (!cd) return cd.error();
    const auto* p = reinterpret_cast<const unsigned char*>(cd->data());
    const size_t n = cd->size();
    std::vector<bool> out;
    size_t at = 0;
    while (out.size() < count) {
        if (n - at < kCentralSize || le(p + at, 4) != kCentralSig) return invalid();
        const size_t nameLen = le(p + at + 28, 2);
        const size_t rest = nameLen + le(p + at + 30, 2) + le(p + at + 32, 2);
        if (n - at - kCentralSize < rest) return invalid();
        out.push_back(std::memchr(p + at + kCentralSize, 0, nameLen) != nullptr);
        at += kCentralSize + rest;
    }
    return out;
}

}  // namespace

Result<std::vector<bool>> namesWithNul(int fd, uint64_t count) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errnoError("stat", "zip archive", errno);
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (fileSize < kEndSize) return invalid();
    const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndSize + kMaxComment);
    const uint64_t tailStart = fileSize - tailSize;
    Result<std::string> tail = readAt(fd, tailStart, tailSize);
    if (!tail) return tail.error();
    const auto* t = reinterpret_cast<const unsigned char*>(tail->data());

    // Several end records can appear (one may sit inside a comment); take the last one that
    // describes a directory of the size libzip found, as libzip itself settles on a consistent one.
    for (size_t at = tailSize - kEndSize + 1; at-- > 0;) {
        if (le(t + at, 4) != kEndSig) continue;
        Result<Directory> d = directoryOf(fd, fileSize, tailStart + at, t + at);
        if (!d) continue;
        Result<std::vector<bool>> flags = scanDirectory(fd, *d, count);
        if (flags) return flags;
    }
    return invalid();
}

}  // namespace ov
