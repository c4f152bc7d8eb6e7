// Content-defined chunking of large files. The publisher cuts every large file of a game archive
// into chunks and lists them in the file manifest (release/file_manifest.h); the launcher cuts its
// installed copy of such a file the same way, so the chunks it already holds are found by their
// SHA-256 and only the others need fetching.
//
// A cut depends only on the bytes just before it (a gear rolling hash: each byte shifts the
// hash left by one and adds that byte's entry of a fixed table, so the top bits checked below
// depend on the last 64 bytes and on nothing earlier) and on the distance from the previous
// cut. An insertion or deletion therefore moves only the cuts near it; after it the same chunks
// come again.
//
// The table, the hash, the masks and the sizes are part of the manifest format: publisher and
// launcher must cut alike. Changing any of them changes the cuts, and needs a new kChunkerName.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ov {

// The manifest's name for this chunker and these sizes.
inline constexpr const char* kChunkerName = "gear64-v1";
// No cut is made before a chunk holds kChunkMinSize bytes, and one is forced at kChunkMaxSize.
// Below kChunkNormalSize a cut needs kChunkBitsSmall zero bits at the top of the hash, from
// there on only kChunkBitsLarge: chunks pile up near the normal size, about 67 KiB on average
// on data without repeats (the last chunk of a file may be smaller than the minimum).
inline constexpr uint32_t kChunkMinSize = 16 << 10;
inline constexpr uint32_t kChunkNormalSize = 64 << 10;
inline constexpr uint32_t kChunkMaxSize = 256 << 10;
inline constexpr int kChunkBitsSmall = 17;
inline constexpr int kChunkBitsLarge = 14;

// The most bytes a chunk's data takes in an archive: deflate's stored blocks cost five bytes per
// 64 KiB of a chunk that does not shrink, the flush marker five more.
inline constexpr uint64_t kChunkMaxDataSize = kChunkMaxSize + kChunkMaxSize / 8 + 1024;

// Files of at least this size are cut into chunks by the publisher, and their installed copies
// by the launcher; smaller ones are fetched whole.
inline constexpr uint64_t kChunkedFileMinSize = 4 << 20;

// The chunker a file was cut with, as a file manifest records it; a reader that cuts
// differently cannot match its chunks.
struct ChunkingParams {
    std::string chunker;
    uint64_t minSize = 0;
    uint64_t normalSize = 0;
    uint64_t maxSize = 0;
    bool operator==(const ChunkingParams&) const = default;
};
// This chunker's.
inline ChunkingParams ourChunking() {
    return {kChunkerName, kChunkMinSize, kChunkNormalSize, kChunkMaxSize};
}

// The gear table: 256 values of splitmix64 from the seed kGearSeed, in order.
inline constexpr uint64_t kGearSeed = 0x4f7272696e56616cull;
using GearTable = std::array<uint64_t, 256>;
constexpr GearTable makeGearTable(uint64_t seed) {
    GearTable t{};
    uint64_t state = seed;
    for (uint64_t& v : t) {
        state += 0x9e3779b97f4a7c15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        v = z ^ (z >> 31);
    }
    return t;
}
inline constexpr GearTable kGearTable = makeGearTable(kGearSeed);

// Finds cut points in a stream of bytes handed over in pieces of any size; the cuts depend only
// on the bytes, never on how they were split into pieces.
class Chunker {
  public:
    // Consumes data until the current chunk ends or data runs out, and returns how many bytes it
    // consumed. *ended tells whether the chunk ended with the last of them; the next call then
    // starts a new chunk. At the end of the input, pending() bytes (if any) form the last chunk.
    size_t next(const uint8_t* data, size_t n, bool* ended);
    // Bytes of the current chunk consumed so far.
    uint64_t pending() const { return size_; }

  private:
    uint64_t size_ = 0;
    uint64_t hash_ = 0;
};

// One chunk of a file: where it lies in the file and the SHA-256 of its bytes.
struct FileChunk {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// Reads fd with read(2) from its current position to its end and cuts what it reads, calling
// each for every chunk in order with its bytes (valid only during the call). Offsets count from
// where reading started. Stops at the first error, of reading or of each; path names the file in
// errors. Memory stays at about a megabyte whatever the file's size.
using ChunkFn = std::function<Error(const FileChunk& chunk, const uint8_t* data)>;
Error cutStream(int fd, const std::string& path, const ChunkFn& each);

// The chunks of what fd yields, as cutStream cuts them.
Result<std::vector<FileChunk>> cutFile(int fd, const std::string& path);

}  // namespace ov
