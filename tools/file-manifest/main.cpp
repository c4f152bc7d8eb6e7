// file-manifest: writes the file manifest of a game archive, the "<archive>.files.json" asset
// that lets the launcher update only the files that changed.
//
//   file-manifest ARCHIVE.zip [OUT]
//
// OUT defaults to ARCHIVE.zip.files.json beside the archive. Publish it as an asset of the same
// release as the archive, under that name.
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/unzip.h"
#include "core/fsutil.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/try.h"
#include "release/file_manifest.h"

namespace {

using namespace ov;

struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

Result<std::string> entrySHA256(zip_t* za, zip_uint64_t index) {
    std::unique_ptr<zip_file_t, EntryCloser> zf(zip_fopen_index(za, index, 0));
    if (!zf) return errorf("entry %llu: %s", (unsigned long long)index, zip_strerror(za));
    Sha256 hash;
    std::vector<char> buf(1 << 16);
    for (;;) {
        zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
        if (n < 0) {
            return errorf("entry %llu: %s", (unsigned long long)index,
                          zip_error_strerror(zip_file_get_error(zf.get())));
        }
        if (n == 0) break;
        TRY(hash.update(buf.data(), size_t(n)));
    }
    SHA256Digest d = TRY(hash.finish());
    return hexDigest(d);
}

Result<FileManifest> describe(const std::string& path) {
    FileManifest m;
    m.archive = baseName(path);
    SHA256Digest whole = TRY(fileSHA256(path));
    m.archiveSha256 = hexDigest(whole);
    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> za(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!za) return errorf("%s: not a readable zip archive (libzip error %d)", path.c_str(), code);
    zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = zip_uint64_t(i);
        zip_stat_t st;
        if (zip_stat_index(za.get(), index, ZIP_FL_ENC_RAW, &st) != 0) {
            return errorf("entry %lld: %s", (long long)i, zip_strerror(za.get()));
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attr) != 0) {
            return errorf("entry %lld: %s", (long long)i, zip_strerror(za.get()));
        }
        ManifestEntry e;
        e.name = st.name;
        e.size = st.size;
        e.crc32 = st.crc;
        const EntryTarget t = entryTarget(e.name, opsys, attr);
        if (t.dir) {
            e.mode = 0755;  // folders are always made with these bits
        } else {
            e.mode = t.perm;
            std::string sha = TRY(entrySHA256(za.get(), index));
            e.sha256 = sha;
        }
        m.entries.push_back(std::move(e));
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: file-manifest ARCHIVE.zip [OUT]\n");
        return 2;
    }
    const std::string archive = argv[1];
    const std::string out = argc == 3 ? argv[2] : manifestAssetName(archive);
    Result<FileManifest> m = describe(archive);
    if (!m) {
        std::fprintf(stderr, "file-manifest: %s\n", m.error().message().c_str());
        return 1;
    }
    struct stat st;
    if (::stat(archive.c_str(), &st) != 0) {
        std::fprintf(stderr, "file-manifest: cannot stat %s\n", archive.c_str());
        return 1;
    }
    m->archiveSize = uint64_t(st.st_size);
    if (Error e = writeFileAtomic(out, encodeManifest(*m), 0644)) {
        std::fprintf(stderr, "file-manifest: %s\n", e.message().c_str());
        return 1;
    }
    return 0;
}
