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

namespace ov {

namespace {

Error readAllAt(int fd, uint64_t offset, uint8_t* out, size_t n, const std::string& what) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, out + done, n - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return errnoError("read", what, errno);
        }
        if (got == 0) return errorf("read %s: file ends early", what.c_str());
        done += size_t(got);
    }
    return {};
}

Error notMatching(const ManifestEntry& entry, size_t i) {
    return errorf("chunk %zu of %s does not match the manifest", i, entry.name.c_str());
}

}  // namespace

Error decodeChunk(const ManifestEntry& entry, size_t i, uint16_t method, const uint8_t* data,
                  uint8_t* plain) {
    const ManifestChunk& c = entry.chunks[i];
    if (c.size > kChunkMaxSize || c.dataSize > kMaxChunkData)
        return errorf("chunk %zu too large", i);
    if (method == kZipStored) {
        if (c.dataSize != c.size) return notMatching(entry, i);
        std::memcpy(plain, data, c.size);
    } else if (Error e = inflateChunk(data, c.dataSize, plain, c.size)) {
        return errorf("chunk %zu of %s: %s", i, entry.name.c_str(), e.message().c_str());
    }
    if (TRY(sha256Hex(plain, c.size)) != c.sha256) return notMatching(entry, i);
    return {};
}

bool chunksUsable(const ManifestEntry& entry, const ZipDirEntry& dir, const ByteRange& span) {
    if (entry.chunks.empty() || !chunkedLikeUs(entry) || zipEncrypted(dir.flags)) return false;
    if (dir.method != kZipStored && dir.method != kZipDeflated) return false;
    const uint64_t dataStart = span.begin + kZipLocalBytes + dir.name.size();
    for (const ManifestChunk& c : entry.chunks) {
        if (c.size > kChunkMaxSize || c.dataSize > kMaxChunkData) return false;
        if (dir.method == kZipStored && c.dataSize != c.size) return false;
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

const HeldChunk* HeldChunks::find(const std::string& sha256) const {
    auto it = bySha_.find(sha256);
    return it == bySha_.end() ? nullptr : &it->second;
}

ChunkNeeds chunkNeeds(const ManifestEntry& entry, const HeldChunks& held) {
    ChunkNeeds n;
    for (size_t i = 0; i < entry.chunks.size(); ++i) {
        const ManifestChunk& c = entry.chunks[i];
        const HeldChunk* h = held.find(c.sha256);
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
                          int archiveFd, const std::string& dst, mode_t perm,
                          AssemblyStats* stats) {
    if (method != kZipStored && method != kZipDeflated) return Error("another method");
    NewFile out = TRY(NewFile::create(dst, {.removeUnfinished = true}));
    auto data = std::make_unique<uint8_t[]>(kMaxChunkData);
    auto plain = std::make_unique<uint8_t[]>(kChunkMaxSize + 1);
    std::unordered_map<std::string, UniqueFd> sources;
    AssemblyStats st;
    for (size_t i = 0; i < entry.chunks.size(); ++i) {
        const ManifestChunk& c = entry.chunks[i];
        if (c.size > kChunkMaxSize || c.dataSize > kMaxChunkData)
            return errorf("chunk %zu too large", i);
        const HeldChunk* h = held.find(c.sha256);
        if (h != nullptr && h->size == c.size) {
            auto it = sources.find(h->path);
            if (it == sources.end()) {
                UniqueFd fd(::open(h->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                if (!fd) return errnoError("open", h->path, errno);
                it = sources.emplace(h->path, std::move(fd)).first;
            }
            TRY(readAllAt(it->second.get(), h->offset, plain.get(), c.size, h->path));
            st.reused += c.size;
            if (TRY(sha256Hex(plain.get(), c.size)) != c.sha256) return notMatching(entry, i);
        } else {
            TRY(readAllAt(archiveFd, c.dataOffset, data.get(), c.dataSize, "the archive"));
            TRY(decodeChunk(entry, i, method, data.get(), plain.get()));
            st.inflated += c.size;
        }
        TRY(out.write(plain.get(), c.size));
    }
    // The file is complete before its digest is known; one that does not match goes.
    if (TRY(out.finish(perm)) != entry.sha256) {
        ::unlink(dst.c_str());
        return errorf("%s does not match the manifest", entry.name.c_str());
    }
    if (stats) {
        stats->reused += st.reused;
        stats->inflated += st.inflated;
    }
    return {};
}

Result<CutFile> cutInstalledFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return errnoError("open", path, errno);
    CutFile cut;
    Sha256 whole;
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
