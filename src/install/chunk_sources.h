// Where the chunks (core/chunker.h) of a large new file come from, behind one interface, and the
// one assembler that asks them. Each source is asked in its turn: the installed game's files
// (InstalledChunks), the file an earlier attempt left half written (ResumedChunks), then the
// network (NetworkChunks: the chunk's compressed bytes in the release's archive, fetched when
// not yet in the copy). A source that has nothing for a chunk, or whose bytes do not have the
// chunk's digest, hands it to the next one: only the manifest's digests are trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/zip_directory.h"
#include "core/error.h"
#include "core/new_file.h"
#include "core/unique_fd.h"
#include "install/chunk_assembly.h"
#include "release/file_manifest.h"

namespace ov {

enum class ChunkFound {
    None,     // this source has nothing for the chunk
    Bytes,    // its bytes are in the buffer, checked against the digest
    InPlace,  // the file being written already holds it, checked
};

class ChunkSource {
  public:
    virtual ~ChunkSource() = default;
    // Chunk i of entry, into plain (room for kChunkMaxSize + 1 bytes). An error means what this
    // source has is not the chunk, or could not be read: the next source is asked.
    virtual Result<ChunkFound> find(const ManifestEntry& entry, size_t i, uint8_t* plain) = 0;
};

// The chunks of the installed game's files, found by digest (chunk_assembly.h's HeldChunks).
class InstalledChunks : public ChunkSource {
  public:
    explicit InstalledChunks(const HeldChunks& held) : held_(held) {}
    Result<ChunkFound> find(const ManifestEntry& entry, size_t i, uint8_t* plain) override;

  private:
    const HeldChunks& held_;
    std::unordered_map<std::string, UniqueFd> open_;  // by path, opened once each
};

// The chunks an earlier attempt already wrote into the very file being written (NewFile::resume).
class ResumedChunks : public ChunkSource {
  public:
    explicit ResumedChunks(const NewFile& file) : file_(file) {}
    Result<ChunkFound> find(const ManifestEntry& entry, size_t i, uint8_t* plain) override;

  private:
    const NewFile& file_;
};

// A chunk decoded, by the entry's method, from its compressed bytes in a copy of the archive
// (a file the archive's size holding fetched ranges at their own offsets). A chunk whose bytes
// are not in the copy yet is fetched first; one already fetched that does not decode is not
// fetched again.
class NetworkChunks : public ChunkSource {
  public:
    using Fetch = std::function<Error(ByteRange r)>;
    NetworkChunks(uint16_t method, int archiveFd, std::vector<bool> fetched, Fetch fetch);
    Result<ChunkFound> find(const ManifestEntry& entry, size_t i, uint8_t* plain) override;

  private:
    uint16_t method_;
    int archiveFd_;
    std::vector<bool> fetched_;  // by chunk: its bytes are in the copy
    Fetch fetch_;
    std::unique_ptr<uint8_t[]> data_;
};

// What asking the sources for an entry's chunks came to.
struct ChunkFill {
    std::vector<size_t> missing;  // chunks no source had, in order
    std::vector<uint64_t> bytes;  // uncompressed bytes each source gave, by source
};

// Asks the sources, in order, for each of entry's chunks and writes what one gives at the chunk's
// place in file. With mustComplete, a chunk no source gives fails the whole with the first
// source's error for it; otherwise such chunks are listed as missing, for a fetch that follows.
Result<ChunkFill> fillChunks(const ManifestEntry& entry, const std::vector<ChunkSource*>& sources,
                             NewFile& file, bool mustComplete);

}  // namespace ov
