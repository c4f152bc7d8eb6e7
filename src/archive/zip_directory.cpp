#include "archive/zip_directory.h"

#include <algorithm>

namespace ov {

namespace {

constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kDirEntrySig = 0x02014b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kZip64LocatorBytes = 20;
constexpr size_t kZip64EndBytes = 56;
constexpr size_t kDirEntryBytes = 46;
constexpr uint16_t kZip64ExtraId = 0x0001;

// Little-endian fields read at a position; the caller has checked the bounds.
uint16_t u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}
uint32_t u32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(u16(b, at)) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}
uint64_t u64(std::string_view b, size_t at) {
    return static_cast<uint64_t>(u32(b, at)) | static_cast<uint64_t>(u32(b, at + 4)) << 32;
}

Error notValid(const char* why) { return errorf("%s (%s)", kNotAZip, why); }

// Fills in the 64-bit values that a record marks as 0xFFFFFFFF from its ZIP64 extra field.
Error applyZip64Extra(std::string_view extra, ZipDirEntry& e, bool bigSize, bool bigCompressed,
                      bool bigOffset) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = u16(extra, at);
        size_t len = u16(extra, at + 2);
        at += 4;
        if (at + len > extra.size()) return notValid("extra field overruns its record");
        if (id == kZip64ExtraId) {
            std::string_view f = extra.substr(at, len);
            size_t p = 0;
            auto take = [&](uint64_t* out) -> bool {
                if (p + 8 > f.size()) return false;
                *out = u64(f, p);
                p += 8;
                return true;
            };
            if (bigSize && !take(&e.size)) return notValid("short ZIP64 field");
            if (bigCompressed && !take(&e.compressedSize)) return notValid("short ZIP64 field");
            if (bigOffset && !take(&e.localOffset)) return notValid("short ZIP64 field");
            return {};
        }
        at += len;
    }
    if (bigSize || bigCompressed || bigOffset) return notValid("missing ZIP64 field");
    return {};
}

}  // namespace

Result<ZipDirectoryPlace> locateZipDirectory(std::string_view tail, uint64_t tailOffset,
                                             uint64_t archiveSize) {
    if (tailOffset > archiveSize || archiveSize - tailOffset != tail.size()) {
        return notValid("tail does not reach the end");
    }
    if (tail.size() < kEndBytes) return Error(kNotAZip);
    // The record sits at the end, followed only by its comment. Every signature whose comment
    // fits could be taken for the record by some reader, and readers differ in which one they
    // take; so there must be exactly one, or the archive has two readings.
    size_t end = std::string::npos;
    for (size_t at = tail.size() - kEndBytes + 1; at-- > 0;) {
        if (u32(tail, at) != kEndSig || at + kEndBytes + u16(tail, at + 20) > tail.size()) {
            continue;
        }
        if (end != std::string::npos) return notValid("more than one end record");
        end = at;
    }
    if (end == std::string::npos) return Error(kNotAZip);

    // A single-volume archive: the fields for other disks must agree with this one.
    const uint16_t entriesHere = u16(tail, end + 8);
    const uint16_t entries16 = u16(tail, end + 10);
    const uint32_t size32 = u32(tail, end + 12);
    const uint32_t offset32 = u32(tail, end + 16);
    if (u16(tail, end + 4) != 0 || u16(tail, end + 6) != 0 || entriesHere != entries16) {
        return notValid("spans more than one disk");
    }
    ZipDirectoryPlace place;
    place.entries = entries16;
    place.size = size32;
    place.offset = offset32;
    const uint64_t endAt = tailOffset + end;

    uint64_t dirLimit = endAt;  // the directory ends where the end records begin
    if (end >= kZip64LocatorBytes && u32(tail, end - kZip64LocatorBytes) == kZip64LocatorSig) {
        const size_t locator = end - kZip64LocatorBytes;
        const uint64_t recordAt = u64(tail, locator + 8);
        if (recordAt < tailOffset || recordAt - tailOffset + kZip64EndBytes > locator) {
            return notValid("ZIP64 end record outside the fetched tail");
        }
        const size_t r = static_cast<size_t>(recordAt - tailOffset);
        if (u32(tail, r) != kZip64EndSig) return notValid("no ZIP64 end record");
        // The record (with any extensible data) runs exactly up to its locator.
        if (u64(tail, r + 4) != locator - r - 12)
            return notValid("ZIP64 end record of the wrong size");
        if (u32(tail, r + 16) != 0 || u32(tail, r + 20) != 0 || u32(tail, locator + 4) != 0 ||
            u32(tail, locator + 16) > 1 || u64(tail, r + 24) != u64(tail, r + 32)) {
            return notValid("spans more than one disk");
        }
        place.entries = u64(tail, r + 32);
        place.size = u64(tail, r + 40);
        place.offset = u64(tail, r + 48);
        // The classic record either defers to the ZIP64 one or says the same; a value of its own
        // would point some other reader at another directory.
        if ((entries16 != 0xFFFF && entries16 != place.entries) ||
            (size32 != 0xFFFFFFFF && size32 != place.size) ||
            (offset32 != 0xFFFFFFFF && offset32 != place.offset)) {
            return notValid("the two end records disagree");
        }
        dirLimit = recordAt;
    }
    if (place.entries > kMaxZipEntries) return notValid("too many entries");
    if (place.size > kMaxZipDirectoryBytes) return notValid("central directory too large");
    if (place.offset > dirLimit || place.size > dirLimit - place.offset) {
        return notValid("central directory outside the archive");
    }
    // Bytes between the directory and its end record could hold a second directory.
    if (place.offset + place.size != dirLimit) {
        return notValid("central directory does not end at its end record");
    }
    if (place.size < place.entries * kDirEntryBytes) return notValid("central directory too short");
    return place;
}

Result<std::vector<ZipDirEntry>> parseZipDirectory(std::string_view dir,
                                                   const ZipDirectoryPlace& place) {
    if (dir.size() != place.size) return notValid("central directory of the wrong size");
    std::vector<ZipDirEntry> entries;
    entries.reserve(place.entries);
    size_t at = 0;
    for (uint64_t i = 0; i < place.entries; ++i) {
        if (at + kDirEntryBytes > dir.size() || u32(dir, at) != kDirEntrySig) {
            return notValid("damaged central directory");
        }
        ZipDirEntry e;
        e.madeBySystem = static_cast<uint8_t>(u16(dir, at + 4) >> 8);
        e.flags = u16(dir, at + 8);
        e.method = u16(dir, at + 10);
        e.crc32 = u32(dir, at + 16);
        e.compressedSize = u32(dir, at + 20);
        e.size = u32(dir, at + 24);
        const size_t nameLen = u16(dir, at + 28);
        const size_t extraLen = u16(dir, at + 30);
        const size_t commentLen = u16(dir, at + 32);
        e.externalAttrs = u32(dir, at + 38);
        e.localOffset = u32(dir, at + 42);
        const size_t next = at + kDirEntryBytes + nameLen + extraLen + commentLen;
        if (next > dir.size()) return notValid("central directory record overruns");
        e.name.assign(dir.substr(at + kDirEntryBytes, nameLen));
        if (Error err = applyZip64Extra(dir.substr(at + kDirEntryBytes + nameLen, extraLen), e,
                                        e.size == 0xFFFFFFFF, e.compressedSize == 0xFFFFFFFF,
                                        e.localOffset == 0xFFFFFFFF)) {
            return err;
        }
        if (e.localOffset >= place.offset) return notValid("entry outside the archive");
        entries.push_back(std::move(e));
        at = next;
    }
    if (at != dir.size()) return notValid("central directory longer than its entries");
    // Two records for one local header would be two names for the same bytes.
    std::vector<uint64_t> starts;
    starts.reserve(entries.size());
    for (const ZipDirEntry& e : entries) starts.push_back(e.localOffset);
    std::sort(starts.begin(), starts.end());
    if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) {
        return notValid("entries overlap");
    }
    return entries;
}

std::vector<ByteRange> zipEntrySpans(const std::vector<ZipDirEntry>& entries,
                                     const ZipDirectoryPlace& place) {
    std::vector<uint64_t> starts;
    starts.reserve(entries.size());
    for (const ZipDirEntry& e : entries) starts.push_back(e.localOffset);
    std::sort(starts.begin(), starts.end());
    std::vector<ByteRange> spans;
    spans.reserve(entries.size());
    for (const ZipDirEntry& e : entries) {
        auto next = std::upper_bound(starts.begin(), starts.end(), e.localOffset);
        spans.push_back({e.localOffset, next == starts.end() ? place.offset : *next});
    }
    return spans;
}

}  // namespace ov
