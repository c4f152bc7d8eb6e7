#include "core/chunker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/sha256.h"
#include "core/try.h"

namespace ov {

namespace {

constexpr uint64_t topBits(int bits) { return ~uint64_t(0) << (64 - bits); }
constexpr uint64_t kMaskSmall = topBits(kChunkBitsSmall);
constexpr uint64_t kMaskLarge = topBits(kChunkBitsLarge);

// Room for a whole chunk plus plenty to read ahead, so reads stay large.
constexpr size_t kStreamBuffer = 4 * size_t(kChunkMaxSize);

}  // namespace

size_t Chunker::next(const uint8_t* data, size_t n, bool* ended) {
    *ended = false;
    size_t i = 0;
    // The first kChunkMinSize bytes of a chunk can hold no cut and are not hashed: the hash
    // starts afresh after them.
    if (size_ < kChunkMinSize) {
        i = size_t(std::min<uint64_t>(n, kChunkMinSize - size_));
        size_ += i;
    }
    while (i < n) {
        hash_ = (hash_ << 1) + kGearTable[data[i++]];
        ++size_;
        const uint64_t mask = size_ < kChunkNormalSize ? kMaskSmall : kMaskLarge;
        if ((hash_ & mask) == 0 || size_ >= kChunkMaxSize) {
            *ended = true;
            size_ = 0;
            hash_ = 0;
            break;
        }
    }
    return i;
}

Error cutStream(int fd, const std::string& path, const ChunkFn& each) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kStreamBuffer]);
    Chunker chunker;
    size_t start = 0;  // first byte of the current chunk in buf
    size_t scan = 0;   // bytes of buf the chunker has seen
    size_t end = 0;    // bytes of buf filled
    uint64_t offset = 0;
    auto emit = [&](size_t size) -> Error {
        Sha256 hash;
        TRY(hash.update(buf.get() + start, size));
        SHA256Digest d = TRY(hash.finish());
        TRY(each(FileChunk{offset, size, hexDigest(d)}, buf.get() + start));
        offset += size;
        start += size;
        return {};
    };
    for (;;) {
        if (scan == end) {
            if (end == kStreamBuffer) {
                // The chunk under way (at most kChunkMaxSize bytes) moves to the front.
                std::memmove(buf.get(), buf.get() + start, end - start);
                scan -= start;
                end -= start;
                start = 0;
            }
            ssize_t got = ::read(fd, buf.get() + end, kStreamBuffer - end);
            if (got < 0) {
                if (errno == EINTR) continue;
                return errnoError("read", path, errno);
            }
            if (got == 0) break;
            end += size_t(got);
        }
        bool ended = false;
        scan += chunker.next(buf.get() + scan, end - scan, &ended);
        if (ended) TRY(emit(scan - start));
    }
    if (scan > start) TRY(emit(scan - start));
    return {};
}

Result<std::vector<FileChunk>> cutFile(int fd, const std::string& path) {
    std::vector<FileChunk> chunks;
    TRY(cutStream(fd, path, [&](const FileChunk& c, const uint8_t*) {
        chunks.push_back(c);
        return Error();
    }));
    return chunks;
}

}  // namespace ov
