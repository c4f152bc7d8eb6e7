/*
 * Finds a file's chunks in several sources and writes them into a new file. fillChunks goes
 * through the chunks in order and asks each source in turn until one has the chunk, as bytes in a
 * shared buffer or already in its place. Installed files, the unfinished file itself and a copy of
 * the archive can serve as sources. Each checks the digest before it reports a chunk, and its
 * error or miss only passes the question on to the next.
 */
#include "install/chunk_sources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "archive/zip_format.h"
#include "core/sha256.h"
#include "core/try.h"

namespace ov {

namespace {

// Reads exactly n bytes at offset; a file that ends first holds no such chunk.
Error readAllAt(int fd, uint64_t offset, uint8_t* out, size_t n, const std::string& what) {
    size_t done = 0;
    while (done < n) {
        // pread may return fewer bytes than asked, hence the loop. It takes its own offset and
        // leaves the descriptor's position alone, so chunks can be read in any order.
        const ssize_t got = ::pread(fd, out + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errnoError("read", what, errno);
        if (got == 0) return errorf("read %s: file ends early", what.c_str());
        done += size_t(got);
    }
    return {};
}

Error notMatching(const ManifestEntry& entry, size_t i) {
    return errorf("chunk %zu of %s does not match the manifest", i, entry.name.c_str());
}

// The n bytes at plain are chunk i of entry.
Error checkChunk(const ManifestEntry& entry, size_t i, const uint8_t* plain) {
    if (TRY(sha256Hex(plain, entry.chunks[i].size)) != entry.chunks[i].sha256) {
        return notMatching(entry, i);
    }
    return {};
}

}  // namespace

Result<ChunkFound> InstalledChunks::find(const ManifestEntry& entry, size_t i, uint8_t* plain) {
    const ManifestChunk& c = entry.chunks[i];
    const HeldChunk* h = held_.find(c.sha256);
    if (h == nullptr || h->size != c.size) return ChunkFound::None;
    // Descriptors stay in open_, so a file that holds many chunks is opened once.
    auto it = open_.find(h->path);
    if (it == open_.end()) {
        UniqueFd fd(::open(h->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) return errnoError("open", h->path, errno);
        it = open_.emplace(h->path, std::move(fd)).first;
    }
    TRY(readAllAt(it->second.get(), h->offset, plain, c.size, h->path));
    // The file may have changed since it was indexed. A mismatch is returned as an error, not as
    // None, so that fillChunks can report it if no other source helps.
    TRY(checkChunk(entry, i, plain));
    return ChunkFound::Bytes;
}

Result<ChunkFound> ResumedChunks::find(const ManifestEntry& entry, size_t i, uint8_t* plain) {
    const ManifestChunk& c = entry.chunks[i];
    // What is not written yet is a hole: zeros, which are not the chunk.
    if (readAllAt(file_.fd(), c.offset, plain, c.size, file_.path())) return ChunkFound::None;
    // A failed read or a wrong digest is no error in this source: the chunk just has to come from
    // elsewhere.
    if (TRY(sha256Hex(plain, c.size)) != c.sha256) return ChunkFound::None;
    return ChunkFound::InPlace;
}

NetworkChunks::NetworkChunks(uint16_t method, int archiveFd, std::vector<bool> fetched, Fetch fetch)
    : method_(method),
      archiveFd_(archiveFd),
      fetched_(std::move(fetched)),
      fetch_(std::move(fetch)),
      data_(std::make_unique<uint8_t[]>(kMaxChunkData)) {}

Result<ChunkFound> NetworkChunks::find(const ManifestEntry& entry, size_t i, uint8_t* plain) {
    const ManifestChunk& c = entry.chunks[i];
    // Must come before the read below, because data_ has room for kMaxChunkData bytes and no more.
    if (c.size > kChunkMaxSize || c.dataSize > kMaxChunkData) {
        return errorf("chunk %zu too large", i);
    }
    // An index beyond the end of fetched_ counts as not in the copy.
    const bool inCopy = i < fetched_.size() && fetched_[i];
    if (!inCopy) {
        if (!fetch_) return ChunkFound::None;
        TRY(fetch_({c.dataOffset, c.dataOffset + c.dataSize}));
        // Set only after fetch succeeds, so a failed fetch can be tried again. fetch must have put
        // the data into the copy at its own offset, where the read below looks for it.
        if (i < fetched_.size()) fetched_[i] = true;
    }
    TRY(readAllAt(archiveFd_, c.dataOffset, data_.get(), c.dataSize, "the archive"));
    TRY(decodeChunk(entry, i, method_, data_.get(), plain));
    return ChunkFound::Bytes;
}

Result<ChunkFill> fillChunks(const ManifestEntry& entry, const std::vector<ChunkSource*>& sources,
                             NewFile& file, bool mustComplete) {
    ChunkFill fill;
    fill.bytes.assign(sources.size(), 0);
    // One buffer serves all chunks and sources; its extra byte is the room decodeChunk asks for.
    auto plain = std::make_unique<uint8_t[]>(kChunkMaxSize + 1);
    for (size_t i = 0; i < entry.chunks.size(); ++i) {
        const ManifestChunk& c = entry.chunks[i];
        // The installed and resumed sources read c.size bytes into plain without a limit of their
        // own, so this check protects the buffer for them.
        if (c.size > kChunkMaxSize) return errorf("chunk %zu too large", i);
        Error first;  // what the first source that had something for the chunk said
        bool got = false;
        for (size_t s = 0; s < sources.size() && !got; ++s) {
            Result<ChunkFound> found = sources[s]->find(entry, i, plain.get());
            if (!found) {
                // The earliest error is kept: if the installed bytes are wrong and the next source
                // has nothing, the mismatch is what gets reported.
                if (!first) first = found.error();
                continue;
            }
            if (*found == ChunkFound::None) continue;
            // A chunk found in place is not written again, though its size is counted below. A
            // failed write ends the whole fill, unlike a failed source.
            if (*found == ChunkFound::Bytes) TRY(file.writeAt(c.offset, plain.get(), c.size));
            fill.bytes[s] += c.size;
            got = true;
        }
        if (got) continue;
        // Without mustComplete the chunk's index is noted for the caller and the sources' errors
        // for it are dropped.
        if (mustComplete) return first ? first : errorf("no source holds chunk %zu", i);
        fill.missing.push_back(i);
    }
    return fill;
}

}  // namespace ov
