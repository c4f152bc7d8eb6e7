// Reading a zip archive's central directory from bytes fetched out of its end, without the rest
// of the archive. The bytes are untrusted: every length is checked against what was fetched and
// against the archive's size before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ov {

// Bytes to fetch from the end of an archive to be sure of holding its end records: the
// end-of-central-directory record with the longest comment, plus the ZIP64 locator and record.
inline constexpr uint64_t kZipTailBytes = 22 + 65535 + 20 + 56;
// The error for bytes that hold no zip archive at all; a damaged or ambiguous one adds the reason
// in parentheses.
inline constexpr const char* kNotAZip = "zip: not a valid zip file";
// Caps on what an archive may declare.
inline constexpr uint64_t kMaxZipDirectoryBytes = 256ull << 20;
inline constexpr uint64_t kMaxZipEntries = 1'000'000;

struct ZipDirectoryPlace {
    uint64_t offset = 0;  // where the central directory starts in the archive
    uint64_t size = 0;
    uint64_t entries = 0;
    // Where other end-record signatures lie before the directory: each must be part of an
    // entry's data (an archive stored in the archive), or the archive has a second reading.
    std::vector<uint64_t> innerEndRecords;
};

// Finds the central directory from tail, the archive's bytes from tailOffset to its end
// (archiveSize), by the last end record, as readers find it. ZIP64 archives are understood.
// Bytes that other readers could take for another directory are refused: a second end record
// in the directory, the end records or the comment, ZIP64 and classic end records that
// disagree, or a gap between the directory and its end records. End records earlier in the tail
// are listed in innerEndRecords for parseZipDirectory and readZipIndex to place.
Result<ZipDirectoryPlace> locateZipDirectory(std::string_view tail, uint64_t tailOffset,
                                             uint64_t archiveSize);

struct ZipDirEntry {
    std::string name;  // raw bytes of the name
    uint8_t madeBySystem = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;  // of the entry's local header
    uint32_t externalAttrs = 0;
};

// Decodes the central directory (exactly place.size bytes) into its entries, in order. Every
// entry starts before the directory, and no two at the same place; every inner end record lies
// within an entry's span, past its local header's fixed part and name.
Result<std::vector<ZipDirEntry>> parseZipDirectory(std::string_view dir,
                                                   const ZipDirectoryPlace& place);

// Where each entry's local header and data lie: from its local header up to the next local
// header in the archive, or to the central directory. Same order as entries.
struct ByteRange {
    uint64_t begin = 0;
    uint64_t end = 0;  // one past the last byte
    uint64_t size() const { return end - begin; }
};
std::vector<ByteRange> zipEntrySpans(const std::vector<ZipDirEntry>& entries,
                                     const ZipDirectoryPlace& place);

// For each offset in ats, the index of the span that holds the n bytes from there, or
// spans.size() when none does. The spans must not overlap, as zipEntrySpans makes them.
std::vector<size_t> spansHolding(const std::vector<ByteRange>& spans,
                                 const std::vector<uint64_t>& ats, uint64_t n);

}  // namespace ov
