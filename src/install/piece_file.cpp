/*
 * Gives a file its full size up front, lets chunks land at any offset and tells by digest which
 * are already there. After open(), held() shows which chunks of a reused file can be skipped,
 * writeAt() fills in the others, and finish() comes last because it gives up the descriptor. Reads
 * and writes name their own offsets, so no shared file position ties them together.
 */
#include "install/piece_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/chunker.h"
#include "core/sha256.h"
#include "core/try.h"

namespace ov {

Result<PieceFile> PieceFile::open(const std::string& path, uint64_t size, bool* reused) {
    UniqueFd fd;
    if (reused) {
        *reused = false;
        fd.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    }
    struct stat st;
    // A second hard link rules out reuse: writing in place would change the file under its other
    // name too.
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        uint64_t(st.st_size) == size) {
        if (reused) *reused = true;
        return PieceFile(std::move(fd), path);
    }
    fd.reset();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoError("remove", path, errno);
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return errnoError("create", path, errno);
    // The size comes first, so a file cut short by a crash is still known for what it is; the
    // chunks not yet written are holes that take no room.
    if (::ftruncate(fd.get(), off_t(size)) != 0) {
        // Saved first, as unlink may overwrite errno.
        const int err = errno;
        (void)::unlink(path.c_str());
        return errnoError("size", path, err);
    }
    return PieceFile(std::move(fd), path);
}

Result<std::vector<bool>> PieceFile::held(const std::vector<ManifestChunk>& chunks) const {
    std::vector<bool> out(chunks.size(), false);
    auto buf = std::make_unique<uint8_t[]>(kChunkMaxSize);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const ManifestChunk& c = chunks[i];
        // The buffer holds kChunkMaxSize bytes, so a longer listed chunk counts as not held.
        if (c.size > kChunkMaxSize) continue;
        size_t got = 0;
        while (got < c.size) {
            const ssize_t n =
                ::pread(fd_.get(), buf.get() + got, c.size - got, off_t(c.offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errnoError("read", path_, errno);
            if (n == 0) break;
            got += size_t(n);
        }
        if (got != c.size) continue;
        // An unwritten hole reads as zeros and so fails the digest, unless the chunk really is all
        // zeros.
        out[i] = TRY(sha256Hex(buf.get(), c.size)) == c.sha256;
    }
    return out;
}

Error PieceFile::writeAt(uint64_t offset, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t put = ::pwrite(fd_.get(), data, n, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errnoError("write", path_, errno);
        // A write may be short: with n = 100 and put = 60, the next round writes 40 bytes at
        // offset + 60.
        data += put;
        offset += uint64_t(put);
        n -= size_t(put);
    }
    return {};
}

Error PieceFile::finish(mode_t perm) {
    if (::fchmod(fd_.get(), perm) != 0) return errnoError("chmod", path_, errno);
    // release() comes first so the destructor cannot close the same number again, even when close
    // fails.
    if (::close(fd_.release()) != 0) return errnoError("close", path_, errno);
    return {};
}

}  // namespace ov
