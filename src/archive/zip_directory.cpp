#include "archive/zip_directory.h"

#include <algorithm>

#include "archive/zip_format.h"

namespace ov {

namespace {

Error notValid(const char* why) { return errorf("%s (%s)", kNotAZip, why); }

// Fills in the 64-bit values that a record marks as 0xFFFFFFFF from its ZIP64 extra field.
Error applyZip64Extra(std::string_view extra, ZipDirEntry& e, bool bigSize, bool bigCompressed,
                      bool bigOffset) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = zipU16(extra, at);
        size_t len = zipU16(extra, at + 2);
        at += 4;
        if (at + len > extra.size()) return notValid("extra field overruns its record");
        if (id == kZip64ExtraId) {
            std::string_view f = extra.substr(at, len);
            size_t p = 0;
            auto take = [&](uint64_t* out) -> bool {
                if (p + 8 > f.size()) return false;
                *out = zipU64(f, p);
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
    if (tail.size() < kZipEndBytes) return Error(kNotAZip);
    // The record sits at the end, followed only by its comment. Readers take the last signature
    // whose comment fits; any other one is a second reading of the archive unless it is part of
    // an entry's data (a zip stored inside the archive has an end record of its own), which is
    // checked once the entries are known.
    size_t end = std::string::npos;
    std::vector<size_t> others;
    for (size_t at = tail.size() - kZipEndBytes + 1; at-- > 0;) {
        if (zipU32(tail, at) != kZipEndSig ||
            at + kZipEndBytes + zipU16(tail, at + 20) > tail.size()) {
            continue;
        }
        if (end == std::string::npos) {
            end = at;
        } else {
            others.push_back(at);
        }
    }
    if (end == std::string::npos) return Error(kNotAZip);

    // A single-volume archive: the fields for other disks must agree with this one.
    const uint16_t entriesHere = zipU16(tail, end + 8);
    const uint16_t entries16 = zipU16(tail, end + 10);
    const uint32_t size32 = zipU32(tail, end + 12);
    const uint32_t offset32 = zipU32(tail, end + 16);
    if (zipU16(tail, end + 4) != 0 || zipU16(tail, end + 6) != 0 || entriesHere != entries16) {
        return notValid("spans more than one disk");
    }
    ZipDirectoryPlace place;
    place.entries = entries16;
    place.size = size32;
    place.offset = offset32;
    const uint64_t endAt = tailOffset + end;

    uint64_t dirLimit = endAt;  // the directory ends where the end records begin
    if (end >= kZip64LocatorBytes && zipU32(tail, end - kZip64LocatorBytes) == kZip64LocatorSig) {
        const size_t locator = end - kZip64LocatorBytes;
        const uint64_t recordAt = zipU64(tail, locator + 8);
        if (recordAt < tailOffset || recordAt - tailOffset + kZip64EndBytes > locator) {
            return notValid("ZIP64 end record outside the fetched tail");
        }
        const size_t r = static_cast<size_t>(recordAt - tailOffset);
        if (zipU32(tail, r) != kZip64EndSig) return notValid("no ZIP64 end record");
        // The record (with any extensible data) runs exactly up to its locator.
        if (zipU64(tail, r + 4) != locator - r - 12)
            return notValid("ZIP64 end record of the wrong size");
        if (zipU32(tail, r + 16) != 0 || zipU32(tail, r + 20) != 0 ||
            zipU32(tail, locator + 4) != 0 || zipU32(tail, locator + 16) > 1 ||
            zipU64(tail, r + 24) != zipU64(tail, r + 32)) {
            return notValid("spans more than one disk");
        }
        place.entries = zipU64(tail, r + 32);
        place.size = zipU64(tail, r + 40);
        place.offset = zipU64(tail, r + 48);
        // The classic record either defers to the ZIP64 one or says the same; a value of its own
        // would point some other reader at another directory.
        if ((entries16 != kZipMax16 && entries16 != place.entries) ||
            (size32 != kZipMax32 && size32 != place.size) ||
            (offset32 != kZipMax32 && offset32 != place.offset)) {
            return notValid("the two end records disagree");
        }
        dirLimit = recordAt;
    }
    if (place.entries > kMaxZipEntries) return notValid("too many entries");
    if (place.size > kMaxZipDirectoryBytes) return notValid("central directory too large");
    if (place.offset > dirLimit || place.size > dirLimit - place.offset) {
        return notValid("central directory outside the archive");
    }
    // No entry's data reaches into the directory or the end records.
    for (size_t at : others) {
        if (tailOffset + at >= place.offset) return notValid("more than one end record");
        place.innerEndRecords.push_back(tailOffset + at);
    }
    // Bytes between the directory and its end record could hold a second directory.
    if (place.offset + place.size != dirLimit) {
        return notValid("central directory does not end at its end record");
    }
    if (place.size < place.entries * kZipDirEntryBytes)
        return notValid("central directory too short");
    return place;
}

Result<std::vector<ZipDirEntry>> parseZipDirectory(std::string_view dir,
                                                   const ZipDirectoryPlace& place) {
    if (dir.size() != place.size) return notValid("central directory of the wrong size");
    std::vector<ZipDirEntry> entries;
    entries.reserve(place.entries);
    size_t at = 0;
    for (uint64_t i = 0; i < place.entries; ++i) {
        if (at + kZipDirEntryBytes > dir.size() || zipU32(dir, at) != kZipDirEntrySig) {
            return notValid("damaged central directory");
        }
        ZipDirEntry e;
        e.madeBySystem = static_cast<uint8_t>(zipU16(dir, at + 4) >> 8);
        e.flags = zipU16(dir, at + 8);
        e.method = zipU16(dir, at + 10);
        e.crc32 = zipU32(dir, at + 16);
        e.compressedSize = zipU32(dir, at + 20);
        e.size = zipU32(dir, at + 24);
        const size_t nameLen = zipU16(dir, at + 28);
        const size_t extraLen = zipU16(dir, at + 30);
        const size_t commentLen = zipU16(dir, at + 32);
        e.externalAttrs = zipU32(dir, at + 38);
        e.localOffset = zipU32(dir, at + 42);
        const size_t next = at + kZipDirEntryBytes + nameLen + extraLen + commentLen;
        if (next > dir.size()) return notValid("central directory record overruns");
        e.name.assign(dir.substr(at + kZipDirEntryBytes, nameLen));
        if (Error err = applyZip64Extra(dir.substr(at + kZipDirEntryBytes + nameLen, extraLen), e,
                                        e.size == kZipMax32, e.compressedSize == kZipMax32,
                                        e.localOffset == kZipMax32)) {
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
    // An end record before the directory must at least lie past its entry's fixed local header
    // and name; zip_reader.h holds it to the entry's data exactly.
    const std::vector<ByteRange> spans = zipEntrySpans(entries, place);
    const std::vector<size_t> holders = spansHolding(spans, place.innerEndRecords, kZipEndBytes);
    for (size_t k = 0; k < holders.size(); ++k) {
        const size_t i = holders[k];
        if (i == entries.size() ||
            place.innerEndRecords[k] < spans[i].begin + kZipLocalBytes + entries[i].name.size()) {
            return notValid("more than one end record");
        }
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

std::vector<size_t> spansHolding(const std::vector<ByteRange>& spans,
                                 const std::vector<uint64_t>& ats, uint64_t n) {
    std::vector<size_t> byBegin(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) byBegin[i] = i;
    std::sort(byBegin.begin(), byBegin.end(),
              [&](size_t a, size_t b) { return spans[a].begin < spans[b].begin; });
    std::vector<size_t> holders;
    holders.reserve(ats.size());
    for (uint64_t at : ats) {
        auto next = std::upper_bound(byBegin.begin(), byBegin.end(), at,
                                     [&](uint64_t v, size_t i) { return v < spans[i].begin; });
        size_t holder = spans.size();
        if (next != byBegin.begin()) {
            const ByteRange& s = spans[*(next - 1)];
            if (at <= s.end && n <= s.end - at) holder = *(next - 1);
        }
        holders.push_back(holder);
    }
    return holders;
}

}  // namespace ov
