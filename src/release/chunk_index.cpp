/*
 * Packs the chunk lists of a manifest's entries into one binary index and reads them back. When a
 * release is made, moveChunksToIndex encodes each list and leaves only its offset, size and digest
 * in the entry. On the reading side fetchChunkLists requests the slices it needs by range, and
 * chunksFromSlice proves each against the manifest before decoding it. fillChunkLists does this
 * for the entries cut the way this launcher cuts and writes the chunks back into the manifest.
 */
#include "release/chunk_index.h"

#include <algorithm>

#include "core/sha256.h"
#include "core/try.h"
#include "transfer/archive_source.h"

namespace ov {

namespace {

constexpr size_t kDigestBytes = 32;
// Slices closer than this are fetched in one request: a few bytes more cost less than a request.
constexpr uint64_t kMergeGap = 4096;

// Seven bits per byte, lowest group first, with the top bit set on each byte but the last. 300
// becomes 0xac 0x02, and 65536 takes three bytes: 0x80 0x80 0x04.
void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(char(uint8_t(v) | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

// Consumes the bytes it reads from the front of in, and sets *v only on success. 0xac 0x02 gives
// 0x2c + (2 << 7) = 44 + 256 = 300.
bool getVarint(std::string_view& in, uint64_t* v) {
    uint64_t n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty()) return false;
        const uint8_t b = uint8_t(in.front());
        in.remove_prefix(1);
        // The tenth byte may only hold the top bit of 64.
        if (shift == 63 && b > 1) return false;
        n |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) {
            // One encoding per number: no trailing zero groups.
            if (b == 0 && shift > 0) return false;
            *v = n;
            return true;
        }
    }
    return false;
}

std::string hexOf(std::string_view raw) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (char c : raw) {
        s.push_back(digits[uint8_t(c) >> 4]);
        s.push_back(digits[uint8_t(c) & 15]);
    }
    return s;
}

// Appends to out rather than replacing it, so a list can be built in one string. Only lower-case
// digits are taken, the form hexOf writes.
bool rawOf(const std::string& hex, std::string& out) {
    if (hex.size() != 2 * kDigestBytes) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(char(hi << 4 | lo));
    }
    return true;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    if (hash.update(bytes.data(), bytes.size())) return "";
    Result<SHA256Digest> d = hash.finish();
    return d ? hexDigest(*d) : "";
}

}  // namespace

// Writes no chunk offsets and only the first data offset, because decodeChunkList rebuilds the
// others as running sums. The chunks must therefore be in order, without gaps, and start at offset
// 0 of the file. An empty list encodes, but decodeChunkList refuses a count of zero.
std::string encodeChunkList(const std::vector<ManifestChunk>& chunks) {
    std::string out;
    putVarint(out, chunks.size());
    putVarint(out, chunks.empty() ? 0 : chunks.front().dataOffset);
    for (const ManifestChunk& c : chunks) {
        putVarint(out, c.size);
        putVarint(out, c.dataSize);
        // The digests were checked as hex when the manifest was made.
        if (!rawOf(c.sha256, out)) out.append(kDigestBytes, '\0');
    }
    return out;
}

Result<std::vector<ManifestChunk>> decodeChunkList(std::string_view in) {
    uint64_t count = 0, dataAt = 0;
    if (!getVarint(in, &count) || !getVarint(in, &dataAt)) return Error("chunk list: cut short");
    // Every chunk takes at least two bytes and a digest: a count beyond that is a lie.
    if (count == 0 || count > in.size() / (kDigestBytes + 2))
        return Error("chunk list: bad chunk count");
    std::vector<ManifestChunk> out;
    // The count was just bounded by the bytes present, at 34 or more per chunk, so a short input
    // cannot ask for a huge allocation: 340 bytes left allow at most 10 chunks.
    out.reserve(count);
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        ManifestChunk c;
        if (!getVarint(in, &c.size) || !getVarint(in, &c.dataSize) || in.size() < kDigestBytes)
            return Error("chunk list: cut short");
        c.sha256 = hexOf(in.substr(0, kDigestBytes));
        in.remove_prefix(kDigestBytes);
        // Compared by subtraction, since adding first could wrap around and pass.
        if (c.size > UINT64_MAX - at || c.dataSize > UINT64_MAX - dataAt)
            return Error("chunk list: sizes out of range");
        // Each chunk starts where the one before ended. With a first data offset of 100, chunks of
        // size 10 and 20 and data sizes 7 and 9 get offsets 0 and 10 and data offsets 100 and 107.
        c.offset = at;
        c.dataOffset = dataAt;
        at += c.size;
        dataAt += c.dataSize;
        out.push_back(std::move(c));
    }
    if (!in.empty()) return Error("chunk list: bytes after the last chunk");
    return out;
}

std::string moveChunksToIndex(FileManifest& m, const std::string& name) {
    std::string index;
    for (ManifestEntry& e : m.entries) {
        if (e.chunks.empty()) continue;
        const std::string list = encodeChunkList(e.chunks);
        // The offset is the index's length before this list is appended, so lists of 80 and 45
        // bytes get offsets 0 and 80. Appending first would point each slice past its own list.
        e.chunkList = {index.size(), list.size(), sha256Hex(list)};
        e.chunks.clear();
        index += list;
    }
    // With no chunks to move, the manifest keeps its format and names no index.
    if (index.empty()) return index;
    m.chunkIndex = {name, index.size(), sha256Hex(index)};
    // Raises the format where needed but never lowers a higher one.
    m.format = std::max(m.format, kChunkIndexFormat);
    return index;
}

Result<std::vector<ManifestChunk>> chunksFromSlice(const ManifestEntry& e, std::string_view bytes,
                                                   uint64_t archiveSize) {
    const char* name = e.name.c_str();
    // Checked before decoding, so the decoder works only on bytes the manifest vouches for.
    if (bytes.size() != e.chunkList.size || sha256Hex(bytes) != e.chunkList.sha256)
        return errorf("%s: chunk list does not match the manifest", name);
    Result<std::vector<ManifestChunk>> chunks = decodeChunkList(bytes);
    if (!chunks) return Error::wrap(e.name + ": ", chunks.error());
    // checkChunks needs the chunks inside their entry, so a copy carries them and e stays
    // untouched.
    ManifestEntry with = e;
    with.chunks = std::move(*chunks);
    TRY(checkChunks(with, archiveSize));
    return std::move(with.chunks);
}

Result<std::map<size_t, ManifestEntry>> fetchChunkLists(const ReleaseAsset& index,
                                                        const std::string& token,
                                                        const FileManifest& m,
                                                        const std::vector<size_t>& entries) {
    std::map<size_t, ManifestEntry> out;
    const ChunkIndexInfo& info = m.chunkIndex;
    if (entries.empty()) return out;
    if (info.size == 0) return Error("the manifest names no chunk index");
    if (index.listed.Name != info.name)
        return errorf("the manifest names %s as its chunk index", info.name.c_str());
    if (index.listed.Size >= 0 && uint64_t(index.listed.Size) != info.size)
        return errorf("%s is not the size the manifest lists", index.listed.Name.c_str());
    std::vector<size_t> order;
    for (size_t i : entries) {
        if (i >= m.entries.size() || m.entries[i].chunkList.size == 0)
            return errorf("entry %zu has no chunk list", i);
        order.push_back(i);
    }
    // Sorting by place in the index puts neighbouring slices side by side for merging. It also
    // makes the first slice of a run its lowest, so the subtraction of begin below cannot go
    // negative.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return m.entries[a].chunkList.offset < m.entries[b].chunkList.offset;
    });
    ArchiveSource source;
    source.parts.push_back({TRY(assetRequest(index, token)), index.listed.Name, info.size});
    for (size_t k = 0; k < order.size();) {
        // One request for a run of slices that lie close together.
        const uint64_t begin = m.entries[order[k]].chunkList.offset;
        uint64_t end = begin + m.entries[order[k]].chunkList.size;
        size_t last = k + 1;
        while (last < order.size()) {
            const ChunkListSlice& s = m.entries[order[last]].chunkList;
            // Slices at 0 to 1000 and 3000 to 3500 share a request, as the gap of 2000 is within
            // 4096. One at 9000 lies beyond 3500 + 4096 = 7596 and starts the next request.
            if (s.offset > end + kMergeGap) break;
            // The maximum keeps end from moving back when a slice lies inside the run already, as
            // when an entry is asked for twice.
            end = std::max(end, s.offset + s.size);
            ++last;
        }
        std::string bytes;
        TRY(fetchArchiveRange(source, begin, end, [&](uint64_t, const char* data, size_t n) {
            bytes.append(data, n);
            return Error();
        }));
        // Every slice of the run is cut out of bytes below, so all of it must have arrived.
        if (bytes.size() != end - begin) return errorf("%s: cut short", index.listed.Name.c_str());
        for (; k < last; ++k) {
            const ManifestEntry& e = m.entries[order[k]];
            const std::string_view slice =
                std::string_view(bytes).substr(e.chunkList.offset - begin, e.chunkList.size);
            ManifestEntry with = e;
            with.chunks = TRY(chunksFromSlice(e, slice, m.archiveSize));
            out.emplace(order[k], std::move(with));
        }
    }
    return out;
}

Error fillChunkLists(const ReleaseAsset* index, const std::string& token, FileManifest& m) {
    std::vector<size_t> listed;
    // Lists cut by another chunker could match nothing installed: they are not fetched.
    for (size_t i = 0; i < m.entries.size(); ++i) {
        const ManifestEntry& e = m.entries[i];
        if (e.chunkList.size > 0 && e.chunks.empty() && chunkedLikeUs(e)) listed.push_back(i);
    }
    if (listed.empty()) return {};
    if (index == nullptr) return errorf("the release has no %s", m.chunkIndex.name.c_str());
    std::map<size_t, ManifestEntry> got = TRY(fetchChunkLists(*index, token, m, listed));
    // Reached only once every list was fetched and proven, so a failure leaves m as it was.
    // Entries filled here are skipped by a later call, because their chunks are no longer empty.
    for (auto& [i, e] : got) m.entries[i].chunks = std::move(e.chunks);
    return {};
}

}  // namespace ov
