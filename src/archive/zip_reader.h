// Reading entries out of a zip archive by the one central directory that zip_directory.h finds
// and checks. Whoever checked that directory (against a manifest, say) unpacks exactly the
// entries it checked: no second reader gets to choose another directory.
//
// The archive's bytes are untrusted. An entry's local header must agree with its directory record
// and its data must end before the next entry (or the directory) begins, so no byte belongs to
// two entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/entry_stream.h"
#include "archive/zip_directory.h"
#include "core/error.h"

namespace ov {

// An archive's central directory as read from an open file, with each entry's byte span.
struct ZipIndex {
    uint64_t archiveSize = 0;
    ZipDirectoryPlace place;
    std::vector<ZipDirEntry> entries;
    std::vector<ByteRange> spans;  // same order as entries
};

// Reads and checks the directory of the archive open at fd (pread only; the offset is not moved),
// inner end records included.
Result<ZipIndex> readZipIndex(int fd);

// An end record before the directory (ZipDirectoryPlace::innerEndRecords) is an entry's content,
// such as an archive stored in this one, or the archive has a second reading: each must lie
// within the data of the entry that holds it, whose local header must be its own. Fails with
// "zip: not a valid zip file (more than one end record)" otherwise.
Error checkInnerEndRecords(int fd, const ZipIndex& index);
// The bytes that check reads: the local headers of the entries holding inner end records, for a
// copy of the archive that holds only some of its bytes.
std::vector<ByteRange> innerEndRecordHolders(const ZipIndex& index);

// Reading an entry of the archive at fd is a read loop that feeds the one entry decoder
// (entry_stream.h), the one that bytes off the network go through. openEntry reads and checks the
// entry's local header against its record, so nothing need be made for an entry that fails
// there; readEntry then reads the data, handing its uncompressed bytes to the sink given, and
// checks size and CRC-32 at the end. The data is held to the entry's declared size: more fails
// with "zip: not a valid zip file", less with "unexpected EOF"; a wrong CRC-32 with
// "zip: checksum error".
Result<EntryStream> openEntry(int fd, const ZipDirEntry& e, ByteRange span, EntryStream::Sink sink);
Error readEntry(int fd, EntryStream& entry);

// Decodes one fully flushed piece of a deflated entry's raw stream, inSize bytes that a fresh
// inflater turns into exactly want bytes at out, which has room for want + 1 (the spare byte
// shows a piece that decodes too long). release/file_manifest.h describes such pieces.
Error inflateChunk(const uint8_t* in, size_t inSize, uint8_t* out, size_t want);

}  // namespace ov
