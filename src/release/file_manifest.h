// The file manifest a release publishes beside a game archive ("<archive>.files.json"): the
// archive's own size and SHA-256, and for every entry of its central directory, in order, the
// entry's raw name, uncompressed size, CRC-32, the SHA-256 of its content and the permission
// bits unpacking gives it. It lets an update fetch only the entries that changed and still check
// every byte it installs.
//
// A manifest is trusted only when the release lists its digest and the digest matches, and when
// its archive_sha256 equals the digest the release lists for the archive.
//
// Large files (4 MiB and more, as the publisher packs them) also carry their chunks, cut by the
// chunker named in "chunking" (core/chunker.h), so an update can fetch only the chunks of such a
// file that its installed copy lacks:
//
//   {"name": "data/pack0.bin", "size": 524288000, "crc32": "...", "sha256": "...", "mode": 420,
//    "chunking": {"chunker": "gear64-v1", "min_size": 16384, "normal_size": 65536,
//                 "max_size": 262144},
//    "chunks": [{"offset": 0, "size": 70211, "sha256": "<64 hex>",
//                "data_offset": 1093, "data_size": 24190}, ...]}
//
// offset and size place a chunk in the file; the chunks follow each other and cover the file
// exactly. data_offset and data_size place its bytes in the archive, counted from the archive's
// first byte; they too follow each other without gaps. What those bytes are follows from the
// entry's method in the central directory:
//   - stored: the chunk's bytes themselves (data_size == size);
//   - deflated: a piece of the entry's raw deflate stream that begins on a byte boundary and
//     ends with an empty stored block (the stream was fully flushed there, which also forgot the
//     window): a fresh raw inflater (windowBits -15) fed exactly these bytes gives exactly the
//     chunk, and wants more input rather than ending. The entry's stream ends with a short final
//     block after the last chunk, outside every chunk's data.
// Readers that know nothing of chunks ignore the two keys; every other field keeps its meaning.
//
// From format 2 on, the chunk lists live in a chunk index asset beside the manifest
// ("<archive>.chunks", release/chunk_index.h) instead of the JSON, so that an update reads only
// the lists of the files that changed. The manifest names the index and, for each chunked file,
// the slice of it that holds the file's list; the slice's digest ties the index to the manifest
// and so to whatever vouches for the manifest:
//
//   "chunk_index": {"name": "orrin-vale-linux.zip.chunks", "size": 91204, "sha256": "..."},
//   ... {"name": "data/pack0.bin", ..., "chunking": {...},
//        "chunk_list": {"offset": 0, "size": 28410, "sha256": "..."}}
//
// An archive too big for one release asset is published in parts ("<archive>.001", ".002", ...),
// consecutive byte slices whose concatenation is the archive. The manifest then lists them, in
// order, beside archive_sha256; their sizes add up to archive_size:
//
//   "parts": [{"name": "orrin-vale-linux.zip.001", "size": 2000000000, "sha256": "<64 hex>"}, ...]
//
// An archive published whole has no "parts".
//
// "tag" names the release the manifest was packed for. Signed with the manifest, it is what a
// launcher that learnt the release's tag from an unsigned source checks it against.
//
// A file the game ships but the player may edit (a settings file) carries "player_file": true.
// A repair leaves such a file alone, and an update does not overwrite the player's edits to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunker.h"  // ChunkingParams
#include "core/error.h"
#include "release/asset_signature.h"
#include "release/github.h"
#include "release/release_assets.h"

namespace ov {

// Cap on a manifest's text (a release of a million files stays well within it).
inline constexpr size_t kMaxManifestBytes = 256ull << 20;
inline constexpr int kManifestFormat = 1;
// The first format whose chunk lists may live in a chunk index.
inline constexpr int kChunkIndexFormat = 2;

struct ManifestChunk {
    uint64_t offset = 0;  // in the file
    uint64_t size = 0;
    std::string sha256;       // of the chunk's bytes, lower-case hex
    uint64_t dataOffset = 0;  // of its bytes in the archive
    uint64_t dataSize = 0;
    bool operator==(const ManifestChunk&) const = default;
};

// Where one file's chunk list lies in the chunk index, and its digest.
struct ChunkListSlice {
    uint64_t offset = 0;
    uint64_t size = 0;   // 0: the file has no list in the index
    std::string sha256;  // lower-case hex
    bool operator==(const ChunkListSlice&) const = default;
};

// The chunk index asset as the manifest describes it; size 0 when there is none.
struct ChunkIndexInfo {
    std::string name;
    uint64_t size = 0;
    std::string sha256;  // of the whole asset, lower-case hex
};

struct ManifestEntry {
    std::string name;   // raw entry name
    uint64_t size = 0;  // uncompressed
    uint32_t crc32 = 0;
    std::string sha256;  // lower-case hex; empty for folders
    uint32_t mode = 0;   // permission bits before the file-creation mask
    bool playerFile = false;
    // Only for files that were cut into chunks; otherwise empty.
    ChunkingParams chunking;
    std::vector<ManifestChunk> chunks;
    // Where the chunks are listed in the chunk index, when they are not above (yet).
    ChunkListSlice chunkList;
};

// Whether the entry's chunks, listed above or in the chunk index, were cut by this launcher's
// chunker, so that installed files cut alike can hold them.
bool chunkedLikeUs(const ManifestEntry& e);
// The entry's chunks as the chunker describes a file's (without their place in the archive).
std::vector<FileChunk> fileChunksOf(const ManifestEntry& e);

struct ManifestPart {
    std::string name;  // the part's asset name
    uint64_t size = 0;
    std::string sha256;  // lower-case hex
    bool operator==(const ManifestPart&) const = default;
};

struct FileManifest {
    int format = kManifestFormat;
    // The release the manifest belongs to ("tag"), so that a signed manifest cannot be passed off
    // as another release's; "" when the publisher named none.
    std::string tag;
    std::string archive;
    uint64_t archiveSize = 0;
    std::string archiveSha256;  // lower-case hex
    std::vector<ManifestEntry> entries;
    ChunkIndexInfo chunkIndex;
    std::vector<ManifestPart> parts;  // empty for an archive published whole
};

// The checks decodeManifest makes on an entry's chunks, for chunks read from the chunk index.
Error checkChunks(const ManifestEntry& e, uint64_t archiveSize);

// Decodes and checks a manifest: known keys with the right types, hex digests of the right
// length, chunks only for files and with their chunking, covering the file exactly and in
// order, their data in order and within the archive; unknown keys are ignored.
Result<FileManifest> decodeManifest(std::string_view json);
std::string encodeManifest(const FileManifest& m);

// Fetches the manifest the release publishes for its game archive and checks that the release
// vouches for it (see above), and with a release key that the publisher signed it. Any failure
// means the manifest is not to be used. text, when given, receives the manifest's bytes.
Result<FileManifest> fetchTrustedManifest(const ReleaseAssets& assets, const std::string& token,
                                          const ReleaseSignatures& signatures,
                                          std::string* text = nullptr);

// Decodes text when it is the manifest the release vouches for: every check of
// fetchTrustedManifest but the publisher's signature.
Result<FileManifest> listedManifest(const ReleaseAssets& assets, std::string_view text);

}  // namespace ov
