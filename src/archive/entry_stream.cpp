#include "archive/entry_stream.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "archive/zip_format.h"
#include "core/try.h"

namespace ov {

namespace {

constexpr size_t kOutBytes = 256 << 10;

Error invalid(const char* why) { return errorf("%s (%s)", kNotAZip, why); }

}  // namespace

struct EntryStream::State {
    ZipDirEntry e;
    ByteRange span;
    Sink sink;
    std::string header;     // the local header, until its name and extra field are in
    uint64_t dataLeft = 0;  // compressed bytes still to come
    bool inData = false;
    uint64_t outLeft = 0;  // uncompressed bytes still allowed
    uLong crc = 0;
    bool zInit = false;
    bool ended = false;
    z_stream zs{};
    std::vector<char> out;

    ~State() {
        if (zInit) ::inflateEnd(&zs);
    }

    Error emit(const char* data, size_t n) {
        if (n > outLeft) return Error(kNotAZip);
        outLeft -= n;
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
        return sink(data, n);
    }

    // Whether the whole local header (fixed part, name and extra field) is in.
    bool headerDone() const {
        if (header.size() < kZipLocalBytes) return false;
        return header.size() == kZipLocalBytes + zipU16(header, 26) + size_t(zipU16(header, 28));
    }

    // Checks the local header once it is complete, as localDataOffset does for a file.
    Error startData() {
        const size_t nameLen = zipU16(header, 26);
        const size_t extraLen = zipU16(header, 28);
        const uint64_t dataAt = e.localOffset + kZipLocalBytes + nameLen + extraLen;
        if (dataAt > span.end || e.compressedSize > span.end - dataAt) {
            return invalid("entry data overlaps what follows it");
        }
        if (header.compare(kZipLocalBytes, nameLen, e.name) != 0) {
            return invalid("local header differs from its directory record");
        }
        inData = true;
        dataLeft = e.compressedSize;
        if (e.method == kZipDeflated) {
            if (::inflateInit2(&zs, -MAX_WBITS) != Z_OK)
                return Error("zip: cannot start inflating");
            zInit = true;
            out.resize(kOutBytes);
        }
        return {};
    }

    Error data(const char* in, size_t n) {
        if (e.method == kZipStored) return emit(in, n);
        // Bytes after the end of the stream are passed over, as a reader of the file does.
        if (ended) return {};
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        zs.avail_in = static_cast<uInt>(n);
        size_t got = 0;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = ::inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return Error("zip: damaged compressed data");
            }
            got = out.size() - zs.avail_out;
            TRY(emit(out.data(), got));
        } while (!ended && (zs.avail_in > 0 || got == out.size()));
        return {};
    }
};

EntryStream::EntryStream(const ZipDirEntry& e, ByteRange span, Sink sink)
    : s_(std::make_unique<State>()) {
    s_->e = e;
    s_->span = span;
    s_->sink = std::move(sink);
    s_->outLeft = e.size;
    s_->crc = ::crc32(0, nullptr, 0);
}
EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

Error EntryStream::feed(const char* data, size_t n) {
    State& s = *s_;
    if (!s.inData && s.header.empty()) {
        if (zipEncrypted(s.e.flags)) return Error("zip: no password provided");
        if (s.e.method != kZipStored && s.e.method != kZipDeflated) {
            return Error("zip: unsupported compression algorithm");
        }
        if (s.span.begin != s.e.localOffset || s.span.size() < kZipLocalBytes) {
            return invalid("entry data overlaps what follows it");
        }
    }
    while (n > 0 && !s.inData) {
        const bool fixedPart = s.header.size() >= kZipLocalBytes;
        const size_t want =
            fixedPart ? kZipLocalBytes + zipU16(s.header, 26) + size_t(zipU16(s.header, 28))
                      : kZipLocalBytes;
        const size_t take = std::min(n, want - s.header.size());
        s.header.append(data, take);
        data += take;
        n -= take;
        if (!fixedPart && s.header.size() == kZipLocalBytes) {
            if (zipU32(s.header, 0) != kZipLocalSig) {
                return invalid("no local header where the directory says");
            }
            if (zipU16(s.header, 8) != s.e.method || zipU16(s.header, 26) != s.e.name.size()) {
                return invalid("local header differs from its directory record");
            }
        }
        if (s.headerDone()) TRY(s.startData());
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, s.dataLeft));
    if (take > 0) TRY(s.data(data, take));
    s.dataLeft -= take;
    // Whatever follows the data within the span (a data descriptor) is not content.
    return {};
}

Error EntryStream::finish() {
    State& s = *s_;
    if (!s.inData || s.dataLeft > 0) return Error("unexpected EOF");
    if (s.e.method == kZipStored) {
        if (s.e.compressedSize != s.e.size) return Error(kNotAZip);
    } else if (!s.ended) {
        return Error("unexpected EOF");
    }
    if (s.outLeft != 0) return Error("unexpected EOF");
    if (static_cast<uint32_t>(s.crc) != s.e.crc32) return Error("zip: checksum error");
    return {};
}

}  // namespace ov
