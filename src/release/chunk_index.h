// The chunk index: the chunk lists of a release's large files, one after another in a binary
// asset beside the manifest ("<archive>.chunks"), so that an update fetches, by range, only the
// lists of the files that changed instead of every list with the manifest.
//
// One file's list, its slice of the index:
//   varint count, varint data_offset of the first chunk,
//   then per chunk: varint size, varint data_size, 32 raw bytes of SHA-256.
// Chunk offsets and the later data offsets follow from the order (release/file_manifest.h). At
// about 36 bytes per 64 KiB chunk, a list costs a quarter of its hex JSON.
//
// The index needs no signature of its own: a slice is used only when its size and SHA-256 are
// those the trusted manifest lists for the file, so whatever vouches for the manifest covers it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "release/file_manifest.h"
#include "release/release_assets.h"

namespace ov {

std::string encodeChunkList(const std::vector<ManifestChunk>& chunks);
Result<std::vector<ManifestChunk>> decodeChunkList(std::string_view bytes);

// Moves the chunks of every entry of m into a new chunk index named name: the entries keep
// their slices, m the index's size and digest and the format that carries them. Returns the
// index's bytes.
std::string moveChunksToIndex(FileManifest& m, const std::string& name);

// The chunks of e from bytes, its slice of the index: refused unless the bytes have the size and
// digest the manifest lists, decode completely and pass the manifest's checks on chunks.
Result<std::vector<ManifestChunk>> chunksFromSlice(const ManifestEntry& e, std::string_view bytes,
                                                   uint64_t archiveSize);

// Fetches the chunk lists of the given entries of m from the release's chunk index, by range,
// and returns each entry with its chunks, by index into m.entries. The index asset must have
// the size the manifest lists.
Result<std::map<size_t, ManifestEntry>> fetchChunkLists(const ReleaseAsset& index,
                                                        const std::string& token,
                                                        const FileManifest& m,
                                                        const std::vector<size_t>& entries);

// Puts the chunks of every entry of m that lists them in the index into the entry, from one
// fetch of the whole index (index may be null: the release has none). On any failure no entry
// gets chunks.
Error fillChunkLists(const ReleaseAsset* index, const std::string& token, FileManifest& m);

}  // namespace ov
