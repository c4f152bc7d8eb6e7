/*
 * Finds a zip archive's directory, then reads its entries through EntryStream, with pread at
 * explicit offsets, so the descriptor's own offset plays no part. readZipIndex works from the tail
 * of the file: it locates the directory, parses it, derives the spans, and last checks end records
 * that lie before the directory. An entry is read in two steps, openEntry and then readEntry, and
 * the stream carries the position from one to the other. inflateChunk stands apart and decodes a
 * piece already in memory.
 */
#include "archive/zip_reader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <set>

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
        // pread may return less than asked, so each pass requests the rest: 60 bytes of 100 leave
        // 40 to read at offset + 60.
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

// Feeds stream from the file at its position until it wants no more, or, with headerOnly, until
// its data begins. Reads stay within the span: the decoder never wants more than it holds.
Error feedFromFile(int fd, EntryStream& stream, bool headerOnly) {
    std::vector<char> in;
    while (uint64_t want = stream.wanted()) {
        // Stopping here leaves position() at the entry's first data byte, where readEntry resumes
        // and which checkInnerEndRecords takes as the start of the data.
        if (headerOnly && stream.inData()) break;
        // No bigger than the entry: most entries of a game are small.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want, kInBytes));
        if (in.size() < n) in.resize(n);
        TRY(readInto(fd, stream.position(), in.data(), n));
        TRY(stream.feed(in.data(), n));
    }
    return {};
}

}  // namespace

Result<ZipIndex> readZipIndex(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errnoError("stat", "zip archive", errno);
    ZipIndex index;
    index.archiveSize = static_cast<uint64_t>(st.st_size);
    const uint64_t size = index.archiveSize;
    // The min keeps the unsigned subtraction from wrapping: a file shorter than kZipTailBytes
    // gives 0 and is read whole.
    const uint64_t tailAt = size - std::min<uint64_t>(size, kZipTailBytes);
    const std::string tail = TRY(readAt(fd, tailAt, static_cast<size_t>(size - tailAt)));
    index.place = TRY(locateZipDirectory(tail, tailAt, size));
    std::string dir;
    // A directory that starts inside the tail needs no second read. With tailAt 1000 and offset
    // 1200 it starts at byte 200 of tail.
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

// The extra field's length is unknown until the header is read, so each range allows for the
// largest, kZipMax16, cut off at the span's end. Records that no entry holds are skipped here;
// checkInnerEndRecords fails on them.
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
    // Runs parallel to records: holders[k] is the entry around records[k], or entries.size() when
    // there is none.
    const std::vector<size_t> holders = spansHolding(index.spans, records, kZipEndBytes);
    std::map<size_t, uint64_t> dataAt;  // of the holders, read once each
    for (size_t k = 0; k < records.size(); ++k) {
        const size_t i = holders[k];
        if (i == index.entries.size()) return invalid("more than one end record");
        const ZipDirEntry& e = index.entries[i];
        auto it = dataAt.find(i);
        if (it == dataAt.end()) {
            // A local header that is not the entry's own may start the second archive itself.
            Result<EntryStream> entry = openEntry(fd, e, index.spans[i], nullptr);
            if (!entry) return invalid("more than one end record");
            const uint64_t at = entry->position();
            it = dataAt.emplace(i, at).first;
        }
        const uint64_t at = records[k];
        // The first two tests keep the subtractions from wrapping. With data at 1000 and
        // compressedSize 500, a record at 1400 has 100 bytes left, which must hold kZipEndBytes.
        if (at < it->second || at - it->second > e.compressedSize ||
            kZipEndBytes > e.compressedSize - (at - it->second)) {
            return invalid("more than one end record");
        }
    }
    return {};
}

Result<EntryStream> openEntry(int fd, const ZipDirEntry& e, ByteRange span,
                              EntryStream::Sink sink) {
    EntryStream stream(e, span, std::move(sink));
    TRY(feedFromFile(fd, stream, true));
    return stream;
}

Error readEntry(int fd, EntryStream& entry) {
    TRY(feedFromFile(fd, entry, false));
    return entry.finish();
}

Error inflateChunk(const uint8_t* in, size_t inSize, uint8_t* out, size_t want) {
    z_stream zs{};
    // Negative window bits select raw deflate, without zlib's header and checksum.
    if (::inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error("inflate: cannot start");
    ScopeExit end([&] { ::inflateEnd(&zs); });
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(inSize);
    zs.next_out = out;
    zs.avail_out =
        static_cast<uInt>(want + 1);  // one spare byte shows a chunk that decodes too long
    // A flushed piece has no final block, so Z_STREAM_END is refused too. Z_BUF_ERROR only means
    // no progress, as with empty input, and the size check below decides.
    const int rc = ::inflate(&zs, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Error("inflate: damaged data");
    // For a want of 1000, output that fills the spare byte gives total_out 1001 and fails, as does
    // 900.
    if (zs.avail_in != 0 || zs.total_out != want) return Error("inflate: chunk of another size");
    return {};
}

}  // namespace ov
