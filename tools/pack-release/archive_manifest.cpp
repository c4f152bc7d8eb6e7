/*
 * Describes a zip archive by reading it twice: once as plain bytes for the size and hash of the
 * whole, then through libzip for its entries. Chunk lists can't be had that way, so they are
 * merged in afterwards from the writer's own records, matched by position. The first error ends
 * either step.
 */
#include "archive_manifest.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "archive/unzip.h"
#include "core/chunker.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/try.h"

namespace ov {

namespace {

struct ArchiveCloser {
    // zip_discard closes the archive without writing anything back, which suits one opened only
    // for reading.
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

// Hashes the unpacked content, since flags of 0 make libzip decompress as it reads. The 64 KiB
// buffer keeps memory use flat however large the entry is.
Result<std::string> entrySHA256(zip_t* za, zip_uint64_t index) {
    std::unique_ptr<zip_file_t, EntryCloser> zf(zip_fopen_index(za, index, 0));
    if (!zf) return errorf("entry %llu: %s", (unsigned long long)index, zip_strerror(za));
    Sha256 hash;
    std::vector<char> buf(1 << 16);
    for (;;) {
        zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
        if (n < 0) {
            // Read errors are kept on the entry's handle, while a failed open above reports
            // through the archive.
            return errorf("entry %llu: %s", (unsigned long long)index,
                          zip_error_strerror(zip_file_get_error(zf.get())));
        }
        if (n == 0) break;
        TRY(hash.update(buf.data(), size_t(n)));
    }
    SHA256Digest d = TRY(hash.finish());
    return hexDigest(d);
}

}  // namespace

Result<FileManifest> describeArchive(const std::string& path, const std::string& name) {
    FileManifest m;
    m.archive = name.empty() ? baseName(path) : name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errnoError("stat", path, errno);
    m.archiveSize = uint64_t(st.st_size);
    SHA256Digest whole = TRY(fileSHA256(path));
    m.archiveSha256 = hexDigest(whole);
    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> za(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!za) return errorf("%s: not a readable zip archive (libzip error %d)", path.c_str(), code);
    zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = zip_uint64_t(i);
        zip_stat_t zst;
        // The raw flag returns the name's bytes as stored, without libzip converting them to
        // UTF-8.
        if (zip_stat_index(za.get(), index, ZIP_FL_ENC_RAW, &zst) != 0) {
            return errorf("entry %lld: %s", (long long)i, zip_strerror(za.get()));
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attr) != 0) {
            return errorf("entry %lld: %s", (long long)i, zip_strerror(za.get()));
        }
        ManifestEntry e;
        e.name = zst.name;
        e.size = zst.size;
        e.crc32 = zst.crc;
        // The mode depends on both values: opsys tells which system's conventions the attribute
        // bits follow.
        const EntryTarget t = entryTarget(e.name, opsys, attr);
        if (t.dir) {
            e.mode = 0755;  // folders are always made with these bits
        } else {
            // Only non-folders get a content hash; a folder's sha256 stays as it was constructed.
            e.mode = t.perm;
            std::string sha = TRY(entrySHA256(za.get(), index));
            e.sha256 = sha;
        }
        m.entries.push_back(std::move(e));
    }
    return m;
}

// Changes the manifest in place while checking it, so after an error at entry 3 the entries 0 to 2
// may already carry chunks. A caller should drop the manifest then.
Error addChunks(FileManifest& manifest, const std::vector<WrittenEntry>& written) {
    if (manifest.entries.size() != written.size()) {
        return errorf("%s: %zu entries read back, %zu written", manifest.archive.c_str(),
                      manifest.entries.size(), written.size());
    }
    for (size_t i = 0; i < written.size(); ++i) {
        ManifestEntry& e = manifest.entries[i];
        const WrittenEntry& w = written[i];
        // Comparing by index rather than looking up names means that a changed order fails too,
        // even if both lists hold the same entries.
        if (e.name != w.name || e.size != w.size || e.crc32 != w.crc32) {
            return errorf("%s: entry %zu read back unlike it was written", manifest.archive.c_str(),
                          i);
        }
        // Entries without recorded chunks keep their chunking field untouched as well.
        if (w.chunks.empty()) continue;
        e.chunking = ourChunking();
        e.chunks = w.chunks;
    }
    return {};
}

}  // namespace ov
