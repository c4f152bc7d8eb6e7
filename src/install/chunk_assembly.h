// Building a large file of a new release out of chunks (core/chunker.h): the chunks the installed
// game already holds, found by SHA-256 in any of its files, and the others inflated one by one
// from their own compressed bytes in the release's archive (release/file_manifest.h explains why
// each decodes alone). Every chunk is checked against its digest as it is written; the file is
// always created anew (core/new_file.h), so nothing that shares an inode with the installed game
// is written.
//
// The installed files and the archive's bytes are both untrusted here: only the manifest's
// digests are, and a chunk that does not match its digest fails the whole file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/zip_directory.h"
#include "archive/zip_format.h"
#include "core/chunker.h"
#include "core/error.h"
#include "release/file_manifest.h"

namespace ov {

// A deflated chunk of at most kChunkMaxSize bytes never needs more than this.
inline constexpr uint64_t kMaxChunkData = kChunkMaxDataSize;

// Whether the entry's chunks can be used with this launcher's chunker and this directory entry:
// the chunking is ours, the entry is stored or deflated and not encrypted, every chunk is at most
// kChunkMaxSize bytes and its data lies inside the entry's span in the archive (after its local
// header), a stored chunk's data being exactly its bytes.
bool chunksUsable(const ManifestEntry& entry, const ZipDirEntry& dir, const ByteRange& span);

// Where a chunk lies in a file of the installed game.
struct HeldChunk {
    std::string path;  // full path
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The chunks of the installed game's files, by SHA-256; the first file named for a digest wins.
class HeldChunks {
  public:
    void add(const std::string& path, const std::vector<FileChunk>& chunks);
    const HeldChunk* find(const std::string& sha256) const;
    size_t size() const { return bySha_.size(); }

  private:
    std::unordered_map<std::string, HeldChunk> bySha_;
};

// The chunks of an entry that must come from the archive, and their data's place there.
struct ChunkNeeds {
    std::vector<size_t> missing;    // indices into entry.chunks
    std::vector<ByteRange> ranges;  // their data, one per missing chunk, in order
    uint64_t heldBytes = 0;         // uncompressed bytes reused from the installed game
    uint64_t fetchBytes = 0;        // compressed bytes to fetch
};
ChunkNeeds chunkNeeds(const ManifestEntry& entry, const HeldChunks& held);

struct AssemblyStats {
    uint64_t reused = 0;    // bytes copied from the installed game
    uint64_t inflated = 0;  // bytes decoded from the archive
};

// Creates dst (it must not exist) with permission bits perm and writes the entry's chunks to it in
// order, each from the first of its sources (chunk_sources.h) that has it: the installed game's
// held chunks, then archiveFd (a copy of the archive that holds at least the missing chunks'
// data at their own offsets), decoded by the entry's method. A held chunk that turns out wrong is
// fetched into the copy with fetch when there is one. Fails at the first chunk no source gives,
// or when the whole file does not have the entry's digest; dst is removed then.
Error assembleChunkedFile(const ManifestEntry& entry, uint16_t method, const HeldChunks& held,
                          int archiveFd, const std::string& dst, mode_t perm,
                          AssemblyStats* stats = nullptr,
                          const std::function<Error(ByteRange)>& fetch = {});

// Chunk i of entry from its data in the archive (its dataSize bytes at data), decoded by the
// entry's method into plain (room for kChunkMaxSize + 1 bytes) and checked against its digest.
Error decodeChunk(const ManifestEntry& entry, size_t i, uint16_t method, const uint8_t* data,
                  uint8_t* plain);

// Cuts the file at path as the publisher cuts large files, and takes its SHA-256 on the way.
struct CutFile {
    std::vector<FileChunk> chunks;
    std::string sha256;
};
Result<CutFile> cutInstalledFile(const std::string& path);

}  // namespace ov
