/*
 * Rebuilds a large file from the chunks of its manifest entry, and cuts installed files into
 * chunks so that equal ones can be found. HeldChunks indexes installed chunks by digest,
 * chunkNeeds works out which data the archive must supply, and assembleChunkedFile has fillChunks
 * write the file from both sources. chunkNeeds and assembleChunkedFile must judge a held chunk by
 * the same test, equal digest and equal size, or the data fetched will not be the data expected.
 */
#include "install/chunk_assembly.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "archive/zip_reader.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/new_file.h"
#include "core/scope_exit.h"
#include "core/sha256.h"
#include "core/try.h"
#include "core/unique_fd.h"
#include "install/chunk_sources.h"

namespace ov {

namespace {

Error notMatching(const ManifestEntry& entry, size_t i) {
    return errorf("chunk %zu of %s does not match the manifest", i, entry.name.c_str());
}

}  // namespace

Error decodeChunk(const ManifestEntry& entry, size_t i, uint16_t method, const uint8_t* data,
                  uint8_t* plain) {
    const ManifestChunk& c = entry.chunks[i];
    // Checked before any byte is touched, since the callers' buffers are sized by these two
    // limits.
    if (c.size > kChunkMaxSize || c.dataSize > kMaxChunkData)
        return errorf("chunk %zu too large", i);
    if (method == kZipStored) {
        // The copy below reads c.size bytes from data, which holds only c.dataSize of them, so the
        // two must be equal.
        if (c.dataSize != c.size) return notMatching(entry, i);
        std::memcpy(plain, data, c.size);
    } else if (Error e = inflateChunk(data, c.dataSize, plain, c.size)) {
        return errorf("chunk %zu of %s: %s", i, entry.name.c_str(), e.message().c_str());
    }
    // On a mismatch plain already holds the wrong bytes, so callers may use it only after success.
    if (TRY(sha256Hex(plain, c.size)) != c.sha256) return notMatching(entry, i);
    return {};
}

bool chunksUsable(const ManifestEntry& entry, const ZipDirEntry& dir, const ByteRange& span) {
    if (entry.chunks.empty() || !chunkedLikeUs(entry) || zipEncrypted(dir.flags)) return false;
    if (dir.method != kZipStored && dir.method != kZipDeflated) return false;
    // The lowest place where data can begin. A local header may also carry an extra field, which
    // is not counted here.
    const uint64_t dataStart = span.begin + kZipLocalBytes + dir.name.size();
    for (const ManifestChunk& c : entry.chunks) {
        if (c.size > kChunkMaxSize || c.dataSize > kMaxChunkData) return false;
        if (dir.method == kZipStored && c.dataSize != c.size) return false;
        // Subtracting after the first two tests avoids a sum that could wrap around. With span.end
        // 1000 and an offset of 900, a size of 100 passes and 101 does not.
        if (c.dataOffset < dataStart || c.dataOffset > span.end ||
            c.dataSize > span.end - c.dataOffset) {
            return false;
        }
    }
    return true;
}

void HeldChunks::add(const std::string& path, const std::vector<FileChunk>& chunks) {
    for (const FileChunk& c : chunks)
        bySha_.try_emplace(c.sha256, HeldChunk{path, c.offset, c.size});
}

// The pointer leads into the map. Later calls of add keep it valid, as an unordered_map does not
// move its elements when it grows.
const HeldChunk* HeldChunks::find(const std::string& sha256) const {
    auto it = bySha_.find(sha256);
    return it == bySha_.end() ? nullptr : &it->second;
}

ChunkNeeds chunkNeeds(const ManifestEntry& entry, const HeldChunks& held) {
    ChunkNeeds n;
    for (size_t i = 0; i < entry.chunks.size(); ++i) {
        const ManifestChunk& c = entry.chunks[i];
        const HeldChunk* h = held.find(c.sha256);
        // A held chunk of 100 bytes adds 100 to heldBytes; a missing one of 200 bytes, compressed
        // to 80, adds 80 to fetchBytes.
        if (h != nullptr && h->size == c.size) {
            n.heldBytes += c.size;
        } else {
            n.missing.push_back(i);
            n.ranges.push_back({c.dataOffset, c.dataOffset + c.dataSize});
            n.fetchBytes += c.dataSize;
        }
    }
    return n;
}

Error assembleChunkedFile(const ManifestEntry& entry, uint16_t method, const HeldChunks& held,
                          int archiveFd, const std::string& dst, mode_t perm, AssemblyStats* stats,
                          const std::function<Error(ByteRange)>& fetch) {
    if (method != kZipStored && method != kZipDeflated) return Error("another method");
    // The copy holds the chunks the installed game does not (chunkNeeds); without a fetch, it
    // is taken to hold them all.
    std::vector<bool> fetched(entry.chunks.size(), true);
    // Chunks expected from the installed game are marked as not in the copy, so NetworkChunks
    // fetches their data before reading it if the installed bytes turn out wrong.
    if (fetch) {
        for (size_t i = 0; i < entry.chunks.size(); ++i) {
            const HeldChunk* h = held.find(entry.chunks[i].sha256);
            fetched[i] = h == nullptr || h->size != entry.chunks[i].size;
        }
    }
    InstalledChunks installed(held);
    NetworkChunks network(method, archiveFd, std::move(fetched), fetch);
    // A failure before finish returns through TRY, past the unlink below, so the partial file has
    // to be removed by NewFile itself.
    NewFile out = TRY(NewFile::create(dst, {.removeUnfinished = true}));
    const ChunkFill fill = TRY(fillChunks(entry, {&installed, &network}, out, true));
    // The file is complete before its digest is known; one that does not match goes.
    if (TRY(out.finish(perm)) != entry.sha256) {
        ::unlink(dst.c_str());
        return errorf("%s does not match the manifest", entry.name.c_str());
    }
    // The indices follow the order of the source list given to fillChunks above. Values are added,
    // so one AssemblyStats can total several files, and a failed file adds nothing.
    if (stats) {
        stats->reused += fill.bytes[0];
        stats->inflated += fill.bytes[1];
    }
    return {};
}

Result<CutFile> cutInstalledFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return errnoError("open", path, errno);
    CutFile cut;
    Sha256 whole;
    // One pass serves both results, so chunks and digest describe the same bytes. This relies on
    // cutStream handing over the chunks in file order and without gaps.
    TRY(cutStream(fd.get(), path, [&](const FileChunk& c, const uint8_t* bytes) -> Error {
        TRY(whole.update(bytes, c.size));
        cut.chunks.push_back(c);
        return {};
    }));
    SHA256Digest d = TRY(whole.finish());
    cut.sha256 = hexDigest(d);
    return cut;
}

}  // namespace ov
