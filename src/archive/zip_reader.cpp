#include "archive/zip_reader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>

#include "archive/raw_inflater.h"
#include "archive/zip_format.h"
#include "core/scope_exit.h"
#include "core/try.h"

namespace ov {

namespace {

constexpr size_t kInBytes = 64 << 10;

Error invalid(const char* why) { return errorf("%s (%s)", kNotAZip, why); }

// Reads exactly n bytes at offset; bytes missing at the end of the file make the archive invalid.
Error readInto(int fd, uint64_t offset, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errnoError("read", "zip archive", errno);
        if (k == 0) return Error(kNotAZip);
        got += static_cast<size_t>(k);
    }
    return {};
}
Result<std::string> readAt(int fd, uint64_t offset, size_t n) {
    std::string buf(n, '\0');
    TRY(readInto(fd, offset, buf.data(), n));
    return buf;
}

// Hands out at most `left` bytes and reports whether more were offered.
class Budget {
  public:
    explicit Budget(uint64_t declared) : left_(declared) {}
    // The part of n that fits; over() turns true once anything was cut.
    size_t take(size_t n) {
        if (n > left_) {
            over_ = true;
            n = static_cast<size_t>(left_);
        }
        left_ -= n;
        return n;
    }
    bool over() const { return over_; }
    bool full() const { return left_ == 0; }

  private:
    uint64_t left_;
    bool over_ = false;
};

// Checks entry e's local header against its record and that its data ends within span; returns
// where the data begins.
Result<uint64_t> localDataOffset(int fd, const ZipDirEntry& e, ByteRange span) {
    if (span.begin != e.localOffset || span.size() < kZipLocalBytes) {
        return invalid("entry data overlaps what follows it");
    }
    const std::string header = TRY(readAt(fd, e.localOffset, kZipLocalBytes));
    if (zipU32(header, 0) != kZipLocalSig)
        return invalid("no local header where the directory says");
    const size_t nameLen = zipU16(header, 26);
    const size_t extraLen = zipU16(header, 28);
    // Readers that go by local headers must find the same entry there.
    if (zipU16(header, 8) != e.method || nameLen != e.name.size()) {
        return invalid("local header differs from its directory record");
    }
    const uint64_t dataAt = e.localOffset + kZipLocalBytes + nameLen + extraLen;
    if (dataAt > span.end || e.compressedSize > span.end - dataAt) {
        return invalid("entry data overlaps what follows it");
    }
    const std::string name = TRY(readAt(fd, e.localOffset + kZipLocalBytes, nameLen));
    if (name != e.name) return invalid("local header differs from its directory record");
    return dataAt;
}

}  // namespace

Result<ZipIndex> readZipIndex(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errnoError("stat", "zip archive", errno);
    ZipIndex index;
    index.archiveSize = static_cast<uint64_t>(st.st_size);
    const uint64_t size = index.archiveSize;
    const uint64_t tailAt = size - std::min<uint64_t>(size, kZipTailBytes);
    const std::string tail = TRY(readAt(fd, tailAt, static_cast<size_t>(size - tailAt)));
    index.place = TRY(locateZipDirectory(tail, tailAt, size));
    std::string dir;
    if (index.place.offset >= tailAt) {
        dir = tail.substr(static_cast<size_t>(index.place.offset - tailAt),
                          static_cast<size_t>(index.place.size));
    } else {
        dir = TRY(readAt(fd, index.place.offset, static_cast<size_t>(index.place.size)));
    }
    index.entries = TRY(parseZipDirectory(dir, index.place));
    index.spans = zipEntrySpans(index.entries, index.place);
    TRY(checkInnerEndRecords(fd, index));
    return index;
}

std::vector<ByteRange> innerEndRecordHolders(const ZipIndex& index) {
    std::set<size_t> holders;
    for (size_t i : spansHolding(index.spans, index.place.innerEndRecords, kZipEndBytes)) {
        if (i < index.entries.size()) holders.insert(i);
    }
    std::vector<ByteRange> headers;
    for (size_t i : holders) {
        const ByteRange& span = index.spans[i];
        const uint64_t most = kZipLocalBytes + index.entries[i].name.size() + kZipMax16;
        headers.push_back({span.begin, span.begin + std::min<uint64_t>(span.size(), most)});
    }
    return headers;
}

Error checkInnerEndRecords(int fd, const ZipIndex& index) {
    const std::vector<uint64_t>& records = index.place.innerEndRecords;
    const std::vector<size_t> holders = spansHolding(index.spans, records, kZipEndBytes);
    std::map<size_t, uint64_t> dataAt;  // of the holders, read once each
    for (size_t k = 0; k < records.size(); ++k) {
        const size_t i = holders[k];
        if (i == index.entries.size()) return invalid("more than one end record");
        const ZipDirEntry& e = index.entries[i];
        auto it = dataAt.find(i);
        if (it == dataAt.end()) {
            // A local header that is not the entry's own may start the second archive itself.
            Result<uint64_t> at = localDataOffset(fd, e, index.spans[i]);
            if (!at) return invalid("more than one end record");
            it = dataAt.emplace(i, *at).first;
        }
        const uint64_t at = records[k];
        if (at < it->second || at - it->second > e.compressedSize ||
            kZipEndBytes > e.compressedSize - (at - it->second)) {
            return invalid("more than one end record");
        }
    }
    return {};
}

Result<uint64_t> entryDataOffset(int fd, const ZipDirEntry& e, ByteRange span) {
    if (zipEncrypted(e.flags)) return Error("zip: no password provided");
    if (e.method != kZipStored && e.method != kZipDeflated) {
        return Error("zip: unsupported compression algorithm");
    }
    return localDataOffset(fd, e, span);
}

Error readEntryData(int fd, const ZipDirEntry& e, uint64_t dataOffset,
                    const std::function<Error(const char*, size_t)>& sink) {
    Budget budget(e.size);
    uLong crc = ::crc32(0, nullptr, 0);
    auto emit = [&](const char* data, size_t n) -> Error {
        const size_t keep = budget.take(n);
        if (keep > 0) {
            crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(keep));
            TRY(sink(data, keep));
        }
        if (budget.over()) return Error(kNotAZip);
        return {};
    };

    // No bigger than the entry: most entries of a game are small.
    std::vector<char> in(static_cast<size_t>(std::clamp<uint64_t>(e.compressedSize, 1, kInBytes)));
    uint64_t inLeft = e.compressedSize;
    uint64_t at = dataOffset;
    auto readIn = [&]() -> Result<size_t> {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(inLeft, in.size()));
        TRY(readInto(fd, at, in.data(), n));
        at += n;
        inLeft -= n;
        return n;
    };

    if (e.method == kZipStored) {
        while (inLeft > 0) {
            const size_t n = TRY(readIn());
            TRY(emit(in.data(), n));
        }
        // Stored data is its own size; a record that says otherwise is damaged.
        if (e.compressedSize != e.size) return Error(kNotAZip);
    } else {
        RawInflater inflater = TRY(RawInflater::start(emit));
        while (!inflater.ended() && inLeft > 0) {
            const size_t n = TRY(readIn());
            TRY(inflater.feed(in.data(), n));
        }
        // The compressed data ran out before the stream ended.
        if (!inflater.ended()) return Error("unexpected EOF");
    }
    if (!budget.full()) return Error("unexpected EOF");
    if (static_cast<uint32_t>(crc) != e.crc32) return Error("zip: checksum error");
    return {};
}

Error inflateChunk(const uint8_t* in, size_t inSize, uint8_t* out, size_t want) {
    z_stream zs{};
    if (::inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error("inflate: cannot start");
    ScopeExit end([&] { ::inflateEnd(&zs); });
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(inSize);
    zs.next_out = out;
    zs.avail_out =
        static_cast<uInt>(want + 1);  // one spare byte shows a chunk that decodes too long
    const int rc = ::inflate(&zs, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Error("inflate: damaged data");
    if (zs.avail_in != 0 || zs.total_out != want) return Error("inflate: chunk of another size");
    return {};
}

}  // namespace ov
