/*
 * Writes a zip archive front to back: create opens the file, the add methods append a local header
 * and data for each entry, and finish writes the central directory from the remembered entries.
 * New bytes pass through put, which buffers them and moves pos_, the archive offset that entries
 * record. Small files are deflated in memory; files from kChunkedFileMinSize on are deflated in
 * chunks that each decode alone, their places kept for the manifest. Timestamps are constant, so
 * they do not differ between runs. After finish the add methods return an error.
 */
#include "zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "archive/zip_format.h"
#include "core/chunker.h"
#include "core/fsutil.h"
#include "core/scope_exit.h"
#include "core/try.h"

namespace ov {

namespace {

// Made by Unix, by a writer of format 3.0, as Info-ZIP's zip says of itself.
constexpr uint16_t kMadeBy = (kZipMadeByUnix << 8) | 30;
// Format 4.5 is the one that brought zip64.
constexpr uint16_t kMadeByZip64 = (kZipMadeByUnix << 8) | 45;
// 1980-01-01 00:00:00, the earliest time MS-DOS dates hold.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint16_t kDosTime = 0;

// put collects this much before it writes, which spares a system call for each small header.
constexpr size_t kBufferBytes = 1 << 20;
constexpr size_t kDeflateOut = 1 << 16;

// Names that are UTF-8 beyond ASCII say so, so readers do not take them for code page 437.
bool isUtf8BeyondAscii(const std::string& s) {
    bool beyond = false;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits tell the length: 0xc3 >> 5 is 6, so "é" (c3 a9) takes 2 bytes.
        // A continuation byte in the lead place gives 0.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Lead bytes c0 and c1 could only encode ASCII in two bytes, which UTF-8 forbids. The last
        // test refuses a character cut off by the end of the name.
        if (len == 0 || (len == 2 && c < 0xc2) || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        }
        beyond |= len > 1;
        i += len;
    }
    return beyond;
}

// The Unix mode goes in the upper 16 bits and the MS-DOS attributes in the lower: a file of mode
// 0100644 (0x81a4) gives 0x81a40000. A file its owner cannot write is marked read-only for DOS
// readers as well.
uint32_t externalAttrs(uint32_t mode) {
    uint32_t dos = S_ISDIR(mode) ? kZipDosFolder : 0;
    if ((mode & S_IWUSR) == 0) dos |= kZipDosReadOnly;
    return (mode << 16) | dos;
}

// A 32-bit field holding its maximum means "look in the zip64 record", so a size equal to
// kZipMax32 already needs zip64.
bool zip64Sizes(const WrittenEntry& e, const ZipWriterOptions& o) {
    return o.forceZip64 || e.size >= kZipMax32 || e.compressedSize >= kZipMax32;
}
bool zip64Offset(const WrittenEntry& e, const ZipWriterOptions& o) {
    return o.forceZip64 || e.localOffset >= kZipMax32;
}

uint16_t versionNeeded(const WrittenEntry& e, bool zip64) {
    if (zip64) return 45;
    return e.method == kZipDeflated ? 20 : 10;
}

uint16_t flagsOf(const WrittenEntry& e) { return isUtf8BeyondAscii(e.name) ? kZipFlagUtf8 : 0; }

// Builds the header that precedes an entry's data. Its length depends on the name and zip64 alone,
// never on the sizes or the CRC, so addChunked can overwrite it in place once those are known.
std::string localHeader(const WrittenEntry& e, bool zip64) {
    std::string h;
    zipPut32(h, kZipLocalSig);
    zipPut16(h, versionNeeded(e, zip64));
    zipPut16(h, flagsOf(e));
    zipPut16(h, e.method);
    zipPut16(h, kDosTime);
    zipPut16(h, kDosDate);
    zipPut32(h, e.crc32);
    zipPut32(h, zip64 ? kZipMax32 : uint32_t(e.compressedSize));
    zipPut32(h, zip64 ? kZipMax32 : uint32_t(e.size));
    zipPut16(h, uint16_t(e.name.size()));
    // The extra field's length: 4 bytes of id and length, then two sizes of 8 bytes each.
    zipPut16(h, zip64 ? 20 : 0);
    h += e.name;
    if (zip64) {
        // In a local header the zip64 record holds both sizes, always.
        zipPut16(h, kZip64ExtraId);
        zipPut16(h, 16);
        zipPut64(h, e.size);
        zipPut64(h, e.compressedSize);
    }
    return h;
}

// Builds the entry's record in the central directory. Unlike the local header, its zip64 record
// holds just the values that do not fit: 16 bytes for the sizes, 8 for the offset, or 24 for both,
// in that order.
std::string centralHeader(const WrittenEntry& e, const ZipWriterOptions& o) {
    const bool sizes64 = zip64Sizes(e, o);
    const bool offset64 = zip64Offset(e, o);
    std::string extra;
    if (sizes64 || offset64) {
        zipPut16(extra, kZip64ExtraId);
        zipPut16(extra, uint16_t((sizes64 ? 16 : 0) + (offset64 ? 8 : 0)));
        if (sizes64) {
            zipPut64(extra, e.size);
            zipPut64(extra, e.compressedSize);
        }
        if (offset64) zipPut64(extra, e.localOffset);
    }
    std::string h;
    zipPut32(h, kZipDirEntrySig);
    zipPut16(h, sizes64 || offset64 ? kMadeByZip64 : kMadeBy);
    zipPut16(h, versionNeeded(e, sizes64 || offset64));
    zipPut16(h, flagsOf(e));
    zipPut16(h, e.method);
    zipPut16(h, kDosTime);
    zipPut16(h, kDosDate);
    zipPut32(h, e.crc32);
    // Fields moved to the zip64 record hold the maximum here, which sends readers there. Sizes and
    // offset are decided apart, so a small file beyond 4 GiB into the archive keeps its plain
    // sizes.
    zipPut32(h, sizes64 ? kZipMax32 : uint32_t(e.compressedSize));
    zipPut32(h, sizes64 ? kZipMax32 : uint32_t(e.size));
    zipPut16(h, uint16_t(e.name.size()));
    zipPut16(h, uint16_t(extra.size()));
    zipPut16(h, 0);  // comment
    zipPut16(h, 0);  // disk
    zipPut16(h, 0);  // internal attributes
    zipPut32(h, externalAttrs(e.mode));
    zipPut32(h, offset64 ? kZipMax32 : uint32_t(e.localOffset));
    h += e.name;
    h += extra;
    return h;
}

// Reads exactly n bytes at offset, failing when the file ends first.
Error readExactly(int fd, uint64_t offset, void* out, size_t n, const std::string& source) {
    char* p = static_cast<char*>(out);
    while (n > 0) {
        // pread leaves the descriptor's own position alone, so reads by offset do not disturb each
        // other.
        ssize_t got = ::pread(fd, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errnoError("read", source, errno);
        if (got == 0) return errorf("%s: changed while it was packed", source.c_str());
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return {};
}

// The file must end where its size said, or it grew while it was read.
Error expectEnd(int fd, uint64_t size, const std::string& source) {
    char c;
    ssize_t got;
    do {
        // One byte is asked for just past the expected end; getting none is the good outcome.
        got = ::pread(fd, &c, 1, off_t(size));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errnoError("read", source, errno);
    if (got != 0) return errorf("%s: changed while it was packed", source.c_str());
    return {};
}

Error zlibError(const char* what, int rc, const std::string& source) {
    return errorf("%s: %s failed (zlib %d)", source.c_str(), what, rc);
}

}  // namespace

ZipWriter::ZipWriter(UniqueFd fd, std::string path, ZipWriterOptions options)
    : fd_(std::move(fd)), path_(std::move(path)), options_(options) {}

ZipWriter::~ZipWriter() = default;

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const std::string& path,
                                                     ZipWriterOptions options) {
    // Checked before the open, so a wrong level does not truncate an existing file.
    if (options.level < 0 || options.level > 9) return Error("zip: compression level not in 0..9");
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return errnoError("open", path, errno);
    return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(fd), path, options));
}

// pos_ counts buffered bytes too, so it is the offset of the next byte in the finished archive,
// whether or not what precedes it has reached the disk.
Error ZipWriter::put(const void* data, size_t n) {
    buffer_.append(static_cast<const char*>(data), n);
    pos_ += n;
    if (buffer_.size() >= kBufferBytes) return flush();
    return {};
}

Error ZipWriter::flush() {
    if (buffer_.empty()) return {};
    // The buffer holds the last bytes before pos_: with pos_ at 300 and 100 bytes buffered, they
    // belong at offset 200.
    TRY(writeAllAt(fd_.get(), pos_ - buffer_.size(), buffer_.data(), buffer_.size(), path_));
    buffer_.clear();
    return {};
}

Error ZipWriter::writeLocalHeader(const WrittenEntry& e, bool zip64) {
    const std::string h = localHeader(e, zip64);
    return put(h.data(), h.size());
}

Error ZipWriter::addFolder(const std::string& name, uint32_t mode) {
    if (finished_) return Error("zip: archive already finished");
    // The closing "/" is what marks a folder in a zip, and the name's length has to fit a 16-bit
    // field.
    if (name.empty() || name.back() != '/' || name.size() > kZipMax16) {
        return errorf("zip: folder name %s", name.c_str());
    }
    WrittenEntry e;
    e.name = name;
    e.mode = mode;
    // localOffset is where the header starts and dataOffset where it ends; the order of these
    // lines around the header gives each its value.
    e.localOffset = pos_;
    TRY(writeLocalHeader(e, zip64Sizes(e, options_)));
    e.dataOffset = pos_;
    entries_.push_back(std::move(e));
    return {};
}

Error ZipWriter::addFile(const std::string& name, int fd, uint64_t size, uint32_t mode,
                         const std::string& source) {
    if (finished_) return Error("zip: archive already finished");
    if (name.empty() || name.back() == '/' || name.size() > kZipMax16) {
        return errorf("zip: file name %s", name.c_str());
    }
    WrittenEntry e;
    e.name = name;
    e.size = size;
    e.mode = mode;
    e.localOffset = pos_;
    // The split bounds memory: addWhole holds the entire file and its deflated form at once, while
    // addChunked streams.
    if (size < kChunkedFileMinSize) return addWhole(std::move(e), fd, source);
    return addChunked(std::move(e), fd, source);
}

Error ZipWriter::addSymlink(const std::string& name, const std::string& target, uint32_t mode) {
    if (finished_) return Error("zip: archive already finished");
    if (name.empty() || name.back() == '/' || name.size() > kZipMax16 || target.empty()) {
        return errorf("zip: link %s", name.c_str());
    }
    // A link is stored as an entry whose data is the target path, and the S_IFLNK bits in its mode
    // tell an unpacker to make a link of it.
    WrittenEntry e;
    e.name = name;
    e.size = e.compressedSize = target.size();
    e.mode = S_IFLNK | (mode & 07777);
    e.method = kZipStored;
    e.crc32 = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(target.data()), target.size()));
    e.localOffset = pos_;
    TRY(writeLocalHeader(e, zip64Sizes(e, options_)));
    e.dataOffset = pos_;
    TRY(put(target.data(), target.size()));
    entries_.push_back(std::move(e));
    return {};
}

Error ZipWriter::addWhole(WrittenEntry e, int fd, const std::string& source) {
    std::string data(e.size, '\0');
    TRY(readExactly(fd, 0, data.data(), data.size(), source));
    // Together with readExactly this catches a file that shrank or grew since its size was taken.
    TRY(expectEnd(fd, e.size, source));
    e.crc32 = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));

    std::string packed;
    if (!data.empty()) {
        z_stream zs{};
        // Window bits of -15 ask for a raw deflate stream without zlib's header and trailer, as
        // zip entries hold it.
        int rc = deflateInit2(&zs, options_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) return zlibError("deflateInit2", rc, source);
        ScopeExit end([&] { deflateEnd(&zs); });
        // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH
        // reaches the end of the stream.
        packed.resize(deflateBound(&zs, uLong(data.size())));
        zs.next_in = reinterpret_cast<Bytef*>(data.data());
        zs.avail_in = uInt(data.size());
        zs.next_out = reinterpret_cast<Bytef*>(packed.data());
        zs.avail_out = uInt(packed.size());
        rc = deflate(&zs, Z_FINISH);
        if (rc != Z_STREAM_END) return zlibError("deflate", rc, source);
        packed.resize(zs.total_out);
    }
    // Deflated data that is no smaller than the file is dropped for the plain bytes. At level 0
    // this is the usual case, as deflate then just wraps the data in blocks.
    const bool store = data.empty() || packed.size() >= data.size();
    const std::string& body = store ? data : packed;
    e.method = store ? kZipStored : kZipDeflated;
    e.compressedSize = body.size();
    TRY(writeLocalHeader(e, zip64Sizes(e, options_)));
    e.dataOffset = pos_;
    TRY(put(body.data(), body.size()));
    entries_.push_back(std::move(e));
    return {};
}

// Deflates the file chunk by chunk, fully flushing the stream after each chunk so its bytes
// decode alone. The local header is written first with the sizes only the end tells, and
// rewritten then; it keeps its length, since whether it needs zip64 depends on the file's size
// alone (compressed data never ends up larger than the file).
Error ZipWriter::addChunked(WrittenEntry e, int fd, const std::string& source) {
    const bool zip64 = zip64Sizes(e, options_);
    e.method = kZipDeflated;
    TRY(writeLocalHeader(e, zip64));
    e.dataOffset = pos_;

    z_stream zs{};
    int rc = deflateInit2(&zs, options_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return zlibError("deflateInit2", rc, source);
    ScopeExit end([&] { deflateEnd(&zs); });
    std::string out(kDeflateOut, '\0');
    // Runs deflate until it leaves room in out, the sign that it has nothing more to give for this
    // flush. rc is shared with the code below, which reads it to see whether the stream has ended.
    auto pump = [&](int flush) -> Error {
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) return zlibError("deflate", rc, source);
            TRY(put(out.data(), out.size() - zs.avail_out));
        } while (zs.avail_out == 0);
        return {};
    };

    // The chunks are to be cut from the first byte on, wherever the caller left the descriptor.
    if (::lseek(fd, 0, SEEK_SET) < 0) return errnoError("seek", source, errno);
    uint32_t crc = 0;
    uint64_t read = 0;
    TRY(cutStream(fd, source, [&](const FileChunk& c, const uint8_t* data) -> Error {
        read += c.size;
        // Stops as soon as the file proves longer than its size said; the check after the loop
        // catches one that is shorter.
        if (read > e.size) return errorf("%s: changed while it was packed", source.c_str());
        crc = uint32_t(crc32_z(crc, data, c.size));
        const uint64_t start = pos_;
        zs.next_in = const_cast<Bytef*>(data);
        zs.avail_in = uInt(c.size);
        TRY(pump(Z_FULL_FLUSH));
        // Offset, size and digest describe the chunk in the file; start and the bytes written
        // since describe its deflated form in the archive.
        e.chunks.push_back({c.offset, c.size, c.sha256, start, pos_ - start});
        return {};
    }));
    if (read != e.size) return errorf("%s: changed while it was packed", source.c_str());
    // The final block: empty, after the last chunk.
    zs.next_in = nullptr;
    // These last bytes count toward compressedSize but belong to no chunk.
    zs.avail_in = 0;
    do {
        TRY(pump(Z_FINISH));
    } while (rc != Z_STREAM_END);
    e.crc32 = crc;
    e.compressedSize = pos_ - e.dataOffset;
    if (e.compressedSize >= e.size) TRY(storeChunked(e, fd, source));

    // The first version of the header may still sit in the buffer. It has to reach the disk before
    // the rewrite, or a later flush would put it back over the final one.
    TRY(flush());
    const std::string h = localHeader(e, zip64);
    TRY(writeAllAt(fd_.get(), e.localOffset, h.data(), h.size(), path_));
    entries_.push_back(std::move(e));
    return {};
}

// Deflate did not pay: the data goes in again as it is, and each chunk's bytes are the chunk.
Error ZipWriter::storeChunked(WrittenEntry& e, int fd, const std::string& source) {
    // Empties the buffer first, since flush works out its offset from pos_, which is about to move
    // back.
    TRY(flush());
    // The plain data is no longer than the deflated data it replaces, so without the cut old bytes
    // could remain behind the new ones.
    if (::ftruncate(fd_.get(), off_t(e.dataOffset)) != 0) {
        return errnoError("truncate", path_, errno);
    }
    pos_ = e.dataOffset;
    std::string piece;
    uint32_t crc = 0;
    for (uint64_t at = 0; at < e.size;) {
        piece.resize(size_t(std::min<uint64_t>(kBufferBytes, e.size - at)));
        TRY(readExactly(fd, at, piece.data(), piece.size(), source));
        crc = uint32_t(crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
        TRY(put(piece.data(), piece.size()));
        at += piece.size();
    }
    TRY(expectEnd(fd, e.size, source));
    // The file is read a second time here. A different CRC means its content changed in between,
    // and the chunk digests from the first pass would no longer fit.
    if (crc != e.crc32) return errorf("%s: changed while it was packed", source.c_str());
    e.method = kZipStored;
    e.compressedSize = e.size;
    for (ManifestChunk& c : e.chunks) {
        // Stored data mirrors the file, so a chunk at file offset 4096 in data that starts at 1000
        // lies at 5096. The digests stay as they are, being taken over the plain bytes.
        c.dataOffset = e.dataOffset + c.offset;
        c.dataSize = c.size;
    }
    return {};
}

Error ZipWriter::finish() {
    if (finished_) return Error("zip: archive already finished");
    // Set before anything is written, so a finish that fails halfway cannot be tried again on top
    // of its own output.
    finished_ = true;
    const uint64_t dirOffset = pos_;
    for (const WrittenEntry& e : entries_) {
        const std::string h = centralHeader(e, options_);
        TRY(put(h.data(), h.size()));
    }
    const uint64_t dirSize = pos_ - dirOffset;
    const uint64_t count = entries_.size();
    const bool zip64 =
        options_.forceZip64 || count >= kZipMax16 || dirOffset >= kZipMax32 || dirSize >= kZipMax32;
    std::string end;
    if (zip64) {
        const uint64_t end64Offset = pos_;
        zipPut32(end, kZip64EndSig);
        // 44 is the sum of the fields that follow: 2 + 2 + 4 + 4 + 8 * 4.
        zipPut64(end, 44);  // the record's size after this field
        zipPut16(end, kMadeByZip64);
        zipPut16(end, 45);
        zipPut32(end, 0);  // this disk
        zipPut32(end, 0);  // the disk where the central directory starts
        zipPut64(end, count);
        zipPut64(end, count);
        zipPut64(end, dirSize);
        zipPut64(end, dirOffset);
        zipPut32(end, kZip64LocatorSig);
        zipPut32(end, 0);
        // The locator has a fixed length and sits right before the end record, so a reader that
        // found the latter can step back to it and from there to the zip64 record.
        zipPut64(end, end64Offset);
        zipPut32(end, 1);  // disks in all
    }
    zipPut32(end, kZipEndSig);
    zipPut16(end, 0);
    zipPut16(end, 0);
    // If one value needs zip64, the count, size and offset here are all set to their maximum, and
    // readers take the three from the zip64 record.
    const uint16_t count16 = zip64 ? kZipMax16 : uint16_t(count);
    zipPut16(end, count16);
    zipPut16(end, count16);
    zipPut32(end, zip64 ? kZipMax32 : uint32_t(dirSize));
    zipPut32(end, zip64 ? kZipMax32 : uint32_t(dirOffset));
    zipPut16(end, 0);  // comment
    TRY(put(end.data(), end.size()));
    // What is still buffered has to be written before the close, whose own error is passed on to
    // the caller.
    TRY(flush());
    return fd_.close(path_);
}

}  // namespace ov
