// Writes the zip archives a release publishes. Any unzip tool reads them; on top of that, every
// large file is cut into chunks (core/chunker.h) whose compressed bytes decode on their own, so a
// launcher can fetch single chunks of it by range requests (release/file_manifest.h describes
// the bytes of a chunk).
//
// The archive depends only on what is added and in which order: no times (every entry is dated
// 1980-01-01 00:00), no owner ids, no extra fields but zip64's. Entries are made by Unix with
// the file's mode in the external attributes, as Info-ZIP's zip -X writes them: a folder also
// carries the MS-DOS folder bit, a file without owner write permission the read-only bit.
//
// Files are deflated (raw deflate, zlib) and stored when that does not make them smaller. Files of
// kChunkedFileMinSize and more are cut into chunks; smaller ones are one piece of deflate. Sizes
// and offsets past 4 GiB get zip64 records.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "core/chunker.h"
#include "core/error.h"
#include "core/unique_fd.h"
#include "release/file_manifest.h"

namespace ov {

struct ZipWriterOptions {
    int level = 6;  // zlib's compression level
    // zip64 records for every entry and for the archive's end whatever the sizes, so that tests
    // can show readers take them without writing gigabytes.
    bool forceZip64 = false;
};

// What was written for one entry.
struct WrittenEntry {
    std::string name;
    uint16_t method = kZipStored;
    uint32_t crc32 = 0;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint64_t localOffset = 0;  // of its local header
    uint64_t dataOffset = 0;   // of its data
    uint32_t mode = 0;         // st_mode as written to the external attributes
    // Only for files of kChunkedFileMinSize and more: their chunks, with the place of each
    // chunk's bytes in the archive.
    std::vector<ManifestChunk> chunks;
};

class ZipWriter {
  public:
    // Creates (or truncates) the archive at path.
    static Result<std::unique_ptr<ZipWriter>> create(const std::string& path,
                                                     ZipWriterOptions options = {});
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A folder entry; name ends with "/". mode is the folder's st_mode.
    Error addFolder(const std::string& name, uint32_t mode);
    // A file entry with what fd yields from its start: exactly size bytes, or the file changed
    // while it was read, which is an error. mode is the file's st_mode. source names the file
    // in errors.
    Error addFile(const std::string& name, int fd, uint64_t size, uint32_t mode,
                  const std::string& source);
    // A symbolic link as Info-ZIP's zip -y stores one: mode S_IFLNK | permissions, the link's
    // target as the entry's data, stored.
    Error addSymlink(const std::string& name, const std::string& target, uint32_t mode);
    // Writes the central directory and the end records. Nothing may be added afterwards.
    Error finish();

    const std::vector<WrittenEntry>& entries() const { return entries_; }
    // Bytes written so far (the archive's size after finish).
    uint64_t size() const { return pos_; }

  private:
    ZipWriter(UniqueFd fd, std::string path, ZipWriterOptions options);
    Error put(const void* data, size_t n);
    Error flush();
    Error writeLocalHeader(const WrittenEntry& e, bool zip64);
    Error addWhole(WrittenEntry e, int fd, const std::string& source);
    Error addChunked(WrittenEntry e, int fd, const std::string& source);
    Error storeChunked(WrittenEntry& e, int fd, const std::string& source);

    UniqueFd fd_;
    std::string path_;
    ZipWriterOptions options_;
    std::string buffer_;  // written at pos_ - buffer_.size()
    uint64_t pos_ = 0;
    std::vector<WrittenEntry> entries_;
    bool finished_ = false;
};

}  // namespace ov
