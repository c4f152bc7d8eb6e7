#include "archive/entry_stream.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "archive/raw_inflater.h"
#include "archive/zip_format.h"
#include "core/try.h"

namespace ov {

namespace {

Error invalid(const char* why) { return errorf("%s (%s)", kNotAZip, why); }

}  // namespace

struct EntryStream::State {
    ZipDirEntry e;
    ByteRange span;
    Sink sink;
    std::string header;     // the local header, until its name and extra field are in
    uint64_t fed = 0;       // bytes of the span taken so far
    uint64_t dataLeft = 0;  // compressed bytes still to come
    bool inData = false;
    uint64_t outLeft = 0;  // uncompressed bytes still allowed
    uLong crc = 0;
    std::optional<RawInflater> inflater;  // for a deflated entry, once its data begins

    // Hands on what fits the declared size; data beyond it makes the entry invalid once the
    // declared bytes are handed on.
    Error emit(const char* data, size_t n) {
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, outLeft));
        outLeft -= keep;
        if (keep > 0) {
            crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(keep));
            TRY(sink(data, keep));
        }
        if (keep < n) return Error(kNotAZip);
        return {};
    }

    // Whether the whole local header (fixed part, name and extra field) is in.
    bool headerDone() const {
        if (header.size() < kZipLocalBytes) return false;
        return header.size() == kZipLocalBytes + zipU16(header, 26) + size_t(zipU16(header, 28));
    }

    // Checks the fixed part of the local header, which tells how long the rest of it is.
    Error checkFixedPart() {
        if (zipU32(header, 0) != kZipLocalSig) {
            return invalid("no local header where the directory says");
        }
        // Readers that go by local headers must find the same entry there.
        if (zipU16(header, 8) != e.method || zipU16(header, 26) != e.name.size()) {
            return invalid("local header differs from its directory record");
        }
        if (kZipLocalBytes + zipU16(header, 26) + uint64_t(zipU16(header, 28)) > span.size()) {
            return invalid("entry data overlaps what follows it");
        }
        return {};
    }

    // Checks the local header once it is complete.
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
        if (e.method == kZipDeflated) {
            // The state lives behind EntryStream's pointer and never moves: the sink may keep this.
            inflater.emplace(
                TRY(RawInflater::start([this](const char* d, size_t k) { return emit(d, k); })));
        }
        inData = true;
        dataLeft = e.compressedSize;
        return {};
    }

    // Bytes after the end of a deflated stream are passed over, as a reader of the file does.
    Error data(const char* in, size_t n) {
        if (e.method == kZipStored) return emit(in, n);
        return inflater->feed(in, n);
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
        s.fed += take;
        if (!fixedPart && s.header.size() == kZipLocalBytes) TRY(s.checkFixedPart());
        if (s.headerDone()) TRY(s.startData());
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, s.dataLeft));
    if (take > 0) TRY(s.data(data, take));
    s.dataLeft -= take;
    // Whatever follows the data within the span (a data descriptor) is not content.
    s.fed += n;
    return {};
}

uint64_t EntryStream::wanted() const {
    const State& s = *s_;
    if (!s.inData) {
        if (s.header.size() < kZipLocalBytes) return kZipLocalBytes - s.header.size();
        return kZipLocalBytes + zipU16(s.header, 26) + size_t(zipU16(s.header, 28)) -
               s.header.size();
    }
    // A deflate stream that ended has all it needs; finish tells whether that was too early.
    if (s.inflater && s.inflater->ended()) return 0;
    return s.dataLeft;
}

uint64_t EntryStream::position() const { return s_->span.begin + s_->fed; }

bool EntryStream::inData() const { return s_->inData; }

Error EntryStream::finish() {
    State& s = *s_;
    if (!s.inData) return Error("unexpected EOF");
    if (s.e.method == kZipStored) {
        if (s.dataLeft > 0) return Error("unexpected EOF");
        if (s.e.compressedSize != s.e.size) return Error(kNotAZip);
    } else if (!s.inflater->ended()) {
        return Error("unexpected EOF");
    }
    if (s.outLeft != 0) return Error("unexpected EOF");
    if (static_cast<uint32_t>(s.crc) != s.e.crc32) return Error("zip: checksum error");
    return {};
}

}  // namespace ov
