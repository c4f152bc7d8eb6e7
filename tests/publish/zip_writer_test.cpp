/*
 * Packs generated files into zip archives and checks the result through independent readers.
 * writeArchive sends the sources through addFile, addFolder and finish, then returns the writer's
 * own records of the entries. The tests compare those records with what libzip reads from the
 * whole archive, what a bare zlib inflater makes of single chunk ranges, and what the launcher's
 * directory parser finds. Records and sources are matched by index, so the order of the sources
 * matters throughout. The remaining tests cover refused input and sizes beyond 32 bits.
 */
#include "zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive/zip_directory.h"
#include "core/chunker.h"
#include "core/fsutil.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "publish/content.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::mixed;
using testing::noise;
using testing::prose;

// One entry to pack. The type bits of mode decide its kind: with S_IFDIR it becomes a folder and
// data is not used.
struct Source {
    std::string name;
    std::string data;
    uint32_t mode = S_IFREG | 0644;
};

// Writes the sources, in order, into an archive at path.
std::vector<WrittenEntry> writeArchive(const std::string& dir, const std::string& path,
                                       const std::vector<Source>& sources,
                                       ZipWriterOptions options = {}) {
    Result<std::unique_ptr<ZipWriter>> zip = ZipWriter::create(path, options);
    EXPECT_TRUE(zip) << zip.error().message();
    // EXPECT records the failure but does not stop the function, so it must leave before zip is
    // dereferenced. The callers' ASSERT on the number of entries then ends the test before an
    // index goes out of range.
    if (!zip) return {};
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        if (S_ISDIR(s.mode)) {
            // An Error converts to true when something failed, so EXPECT_FALSE here means success.
            EXPECT_FALSE((*zip)->addFolder(s.name, s.mode));
            continue;
        }
        // The file on disk is named by index, not by entry name: "data/pack.bin" at index 1 comes
        // from src1, and no subfolder has to be made for it.
        const std::string file = dir + "/src" + std::to_string(i);
        EXPECT_FALSE(writeFile(file, s.data, 0644));
        UniqueFd fd(::open(file.c_str(), O_RDONLY));
        Error e = (*zip)->addFile(s.name, fd.get(), s.data.size(), s.mode, file);
        EXPECT_FALSE(e) << e.message();
    }
    EXPECT_FALSE((*zip)->finish());
    // The vector is returned by value, so the records outlive the writer, which is destroyed on
    // return.
    return (*zip)->entries();
}

std::string sha(const std::string& s) {
    Sha256 h;
    EXPECT_FALSE(h.update(s.data(), s.size()));
    return hexDigest(*h.finish());
}

// The entries' content as libzip reads it, checking each CRC-32 on the way.
std::vector<std::string> readWithLibzip(const std::string& path) {
    std::vector<std::string> out;
    int code = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks on the archive while opening it,
    // so disagreeing headers fail here rather than pass unnoticed.
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    EXPECT_NE(za, nullptr) << "libzip error " << code;
    if (za == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        EXPECT_EQ(zip_stat_index(za, zip_uint64_t(i), 0, &st), 0);
        // A folder has size 0 and gives an empty string, which keeps result i lined up with source
        // i.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        EXPECT_NE(f, nullptr);
        // A skipped entry leaves the result short; callers compare the sizes before they compare
        // contents.
        if (f == nullptr) continue;
        EXPECT_EQ(zip_fread(f, data.data(), data.size()), zip_int64_t(data.size()));
        char more;
        EXPECT_EQ(zip_fread(f, &more, 1), 0);  // the end, where the CRC is checked
        zip_fclose(f);
        out.push_back(std::move(data));
    }
    zip_discard(za);
    return out;
}

// A fresh raw inflater fed exactly the bytes: what it gives, and whether it saw the stream end.
std::string inflateAlone(const std::string& bytes, bool* ended) {
    z_stream zs{};
    // Negative window bits select raw deflate, the form zip entries hold, with no zlib header or
    // checksum; 15 allows the full 32 KiB window.
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    std::string out;
    char buf[1 << 16];
    // zlib declares next_in without const, but inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = uInt(bytes.size());
    int rc = Z_OK;
    // A full output buffer may mean that more output is waiting inside zlib, so the loop goes on
    // even with no input left. If a chunk gives exactly 65536 bytes and nothing is pending, that
    // extra call makes no progress and returns Z_BUF_ERROR, which is why this code is accepted
    // below.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
    EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR || rc == Z_STREAM_END) << rc;
    // Input left over would mean that the stream ended or failed before the end of the given
    // bytes.
    EXPECT_EQ(zs.avail_in, 0u);
    *ended = rc == Z_STREAM_END;
    inflateEnd(&zs);
    return out;
}

// The chunks cover the file in order; each chunk's bytes in the archive give exactly the chunk,
// on their own.
void expectChunksDecodeAlone(const std::string& archive, const WrittenEntry& e,
                             const std::string& data) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_FALSE(e.chunks.empty()) << e.name;
    // Two running positions: at counts uncompressed bytes in the file, dataAt counts bytes in the
    // archive. Comparing both with each chunk shows that there is no gap or overlap on either
    // side.
    uint64_t at = 0;
    uint64_t dataAt = e.dataOffset;
    for (size_t i = 0; i < e.chunks.size(); ++i) {
        const ManifestChunk& c = e.chunks[i];
        SCOPED_TRACE(e.name + " chunk " + std::to_string(i));
        EXPECT_EQ(c.offset, at);
        EXPECT_EQ(c.dataOffset, dataAt);
        // Checked before the substr calls, which would throw for a start beyond the end and
        // quietly shorten a range that runs over it.
        ASSERT_LE(c.dataOffset + c.dataSize, archive.size());
        const std::string bytes = archive.substr(c.dataOffset, c.dataSize);
        const std::string want = data.substr(c.offset, c.size);
        std::string got = bytes;
        if (e.method == kZipDeflated) {
            bool ended = true;
            // The new inflater has no history, so a back reference into an earlier chunk gives
            // Z_DATA_ERROR and fails the return code check in inflateAlone.
            got = inflateAlone(bytes, &ended);
            // The entry is a single deflate stream. A final block inside a chunk would make
            // ordinary unzip tools stop there, before the chunks that follow.
            EXPECT_FALSE(ended);
        }
        EXPECT_TRUE(got == want);
        EXPECT_EQ(c.sha256, sha(want));
        at += c.size;
        dataAt += c.dataSize;
    }
    // Without this, a list that lacks its last chunks would pass the loop.
    EXPECT_EQ(at, data.size());
    // Only the stream's short final block follows the last chunk.
    EXPECT_LE(e.dataOffset + e.compressedSize - dataAt, e.method == kZipDeflated ? 8u : 0u);
}

TEST(ZipWriter, EveryChunkOfALargeFileDecodesAlone) {
    TempDir dir;
    const std::string path = dir.path() + "/a.zip";
    const std::string pack = mixed(6 << 20, 1);
    // Exactly the threshold size, to show that the limit is inclusive: this file must have chunks,
    // while the next test packs one that is a byte smaller and must have none.
    const std::string random = noise(kChunkedFileMinSize, 2);
    const std::vector<Source> sources = {
        {"data/", "", S_IFDIR | 0755},
        {"data/pack.bin", pack},
        {"data/random.bin", random},
        {"data/zeros.bin", std::string(kChunkedFileMinSize + 1, '\0')},
        {"readme.txt", prose(100000, 3)},
    };
    const std::vector<WrittenEntry> written = writeArchive(dir.path(), path, sources);
    ASSERT_EQ(written.size(), sources.size());
    const std::string archive = *readFile(path);

    EXPECT_EQ(written[1].method, kZipDeflated);
    // A ratio well below 1 shows that cutting the stream into independent chunks still leaves
    // useful compression.
    EXPECT_LT(written[1].compressedSize, pack.size() * 3 / 4);
    expectChunksDecodeAlone(archive, written[1], pack);
    // Deflate cannot shrink noise: the file is stored, its chunks' bytes are the chunks.
    EXPECT_EQ(written[2].method, kZipStored);
    expectChunksDecodeAlone(archive, written[2], random);
    // Zeros never satisfy the cut condition: cut at the maximum, and deflated to almost nothing.
    EXPECT_EQ(written[3].chunks.size(), 17u);
    // Cut only at the maximum, 17 chunks are sixteen of this size and a last one for the rest.
    EXPECT_EQ(written[3].chunks[0].size, kChunkMaxSize);
    expectChunksDecodeAlone(archive, written[3], sources[3].data);
    // Files under the threshold are whole entries.
    EXPECT_TRUE(written[4].chunks.empty());
    // Compression and chunking are decided separately: a file without chunks can still be
    // deflated.
    EXPECT_EQ(written[4].method, kZipDeflated);

    // Decoding single chunks does not prove that they join up. Here libzip reads each entry from
    // start to end as an ordinary unzip tool would.
    const std::vector<std::string> read = readWithLibzip(path);
    ASSERT_EQ(read.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_TRUE(read[i] == sources[i].data) << sources[i].name;
    }
}

TEST(ZipWriter, SmallFilesAreDeflatedUnlessThatDoesNotShrinkThem) {
    TempDir dir;
    const std::string path = dir.path() + "/a.zip";
    // The tiny entries cannot gain from deflate: an empty stream still takes 10 bits, so 2 bytes,
    // and "x" takes 3 + 8 + 7 = 18 bits, so 3 bytes.
    const std::vector<Source> sources = {
        {"empty", ""},
        {"text", prose(50000, 4)},
        {"noise", noise(50000, 5)},
        {"almost-large", prose(kChunkedFileMinSize - 1, 6)},
        {"one", "x"},
    };
    const std::vector<WrittenEntry> w = writeArchive(dir.path(), path, sources);
    ASSERT_EQ(w.size(), sources.size());
    const uint16_t want[] = {kZipStored, kZipDeflated, kZipStored, kZipDeflated, kZipStored};
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].method, want[i]) << sources[i].name;
        EXPECT_TRUE(w[i].chunks.empty()) << sources[i].name;
        // The checksum covers the uncompressed bytes, so the same calculation holds for stored and
        // deflated entries.
        EXPECT_EQ(w[i].crc32, crc32(0, reinterpret_cast<const Bytef*>(sources[i].data.data()),
                                    uInt(sources[i].data.size())));
    }
    EXPECT_LT(w[1].compressedSize, w[1].size / 2);
    const std::vector<std::string> read = readWithLibzip(path);
    ASSERT_EQ(read.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) EXPECT_TRUE(read[i] == sources[i].data);
}

// What the launcher's own directory reader finds must be what was written, in both forms.
TEST(ZipWriter, DirectoryRecordsWithAndWithoutZip64) {
    // forceZip64 lets a small archive exercise the records otherwise needed for sizes and offsets
    // beyond 32 bits.
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "plain");
        TempDir dir;
        const std::string path = dir.path() + "/a.zip";
        const std::vector<Source> sources = {
            {"bin/", "", S_IFDIR | 0755},
            {"bin/game", prose(3000, 7), S_IFREG | 0755},
            {"data/pack.bin", mixed(5 << 20, 8), S_IFREG | 0444},
            {"\xc3\xa9t\xc3\xa9.txt", "summer", S_IFREG | 0600},
        };
        ZipWriterOptions options;
        options.forceZip64 = zip64;
        const std::vector<WrittenEntry> w = writeArchive(dir.path(), path, sources, options);
        ASSERT_EQ(w.size(), sources.size());
        const std::string archive = *readFile(path);

        // Only the end of the archive is handed over, or all of it when it is shorter than
        // kZipTailBytes; the comparison keeps the unsigned subtraction from wrapping. The position
        // of the tail goes along, so that the place found is an offset in the whole archive, as
        // the substr for parseZipDirectory needs.
        const uint64_t tailAt = archive.size() > kZipTailBytes ? archive.size() - kZipTailBytes : 0;
        Result<ZipDirectoryPlace> place =
            locateZipDirectory(std::string_view(archive).substr(tailAt), tailAt, archive.size());
        ASSERT_TRUE(place) << place.error().message();
        Result<std::vector<ZipDirEntry>> entries =
            parseZipDirectory(std::string_view(archive).substr(place->offset, place->size), *place);
        ASSERT_TRUE(entries) << entries.error().message();
        ASSERT_EQ(entries->size(), w.size());
        for (size_t i = 0; i < w.size(); ++i) {
            const ZipDirEntry& d = (*entries)[i];
            EXPECT_EQ(d.name, sources[i].name);
            // Host system 3 is Unix in the zip format. Under it, the upper 16 bits of the external
            // attributes hold the mode with its type bits, such as 040755 for the folder.
            EXPECT_EQ(d.madeBySystem, 3);
            EXPECT_EQ(d.externalAttrs >> 16, sources[i].mode);
            EXPECT_EQ(d.method, w[i].method);
            EXPECT_EQ(d.crc32, w[i].crc32);
            EXPECT_EQ(d.size, sources[i].data.size());
            EXPECT_EQ(d.compressedSize, w[i].compressedSize);
            EXPECT_EQ(d.localOffset, w[i].localOffset);
        }
        // The folder carries the MS-DOS folder bit, the read-only file the read-only bit.
        EXPECT_EQ((*entries)[0].externalAttrs & 0xffff, 0x10u);
        EXPECT_EQ((*entries)[2].externalAttrs & 0xffff, 0x01u);
        EXPECT_EQ((*entries)[3].flags & 0x800, 0x800);  // a UTF-8 name
        // An ASCII name reads the same in either encoding, so the flag stays clear.
        EXPECT_EQ((*entries)[1].flags & 0x800, 0);
        expectChunksDecodeAlone(archive, w[2], sources[2].data);

        const std::vector<std::string> read = readWithLibzip(path);
        ASSERT_EQ(read.size(), sources.size());
        for (size_t i = 0; i < sources.size(); ++i) EXPECT_TRUE(read[i] == sources[i].data);
    }
}

// Declares a size one byte off the real one, as if the file had changed after it was measured. The
// small and the large sample stand on either side of the chunking threshold, so whole and chunked
// packing are both tried.
TEST(ZipWriter, AFileThatChangesWhileItIsPackedIsAnError) {
    const std::string small = prose(1000, 9);
    const std::string large = mixed(kChunkedFileMinSize + 1000, 10);
    struct Case {
        const char* name;
        // A reference, so small and large must outlive the table.
        const std::string& data;
        int64_t declaredMore;  // declared size minus the real one
    } cases[] = {
        {"a small file that shrank", small, 1},
        {"a small file that grew", small, -1},
        {"a large file that shrank", large, 1},
        {"a large file that grew", large, -1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.path() + "/f";
        ASSERT_FALSE(writeFile(file, c.data, 0644));
        Result<std::unique_ptr<ZipWriter>> zip = ZipWriter::create(dir.path() + "/a.zip");
        ASSERT_TRUE(zip);
        UniqueFd fd(::open(file.c_str(), O_RDONLY));
        // The sum is made in signed arithmetic because declaredMore can be -1: the 1000-byte file
        // is declared as 1001 bytes, then as 999.
        Error e = (*zip)->addFile("f", fd.get(), uint64_t(int64_t(c.data.size()) + c.declaredMore),
                                  S_IFREG | 0644, file);
        // The message names the source path, passed as the last argument, not the entry name "f".
        EXPECT_EQ(e.message(), file + ": changed while it was packed") << c.name;
    }
}

TEST(ZipWriter, RefusesNamesItCannotWrite) {
    TempDir dir;
    Result<std::unique_ptr<ZipWriter>> zip = ZipWriter::create(dir.path() + "/a.zip");
    ASSERT_TRUE(zip);
    // The trailing slash is what marks a folder in a zip, so a folder name must have it and a file
    // name must not.
    EXPECT_TRUE((*zip)->addFolder("no-slash", S_IFDIR | 0755));
    EXPECT_TRUE((*zip)->addFile("dir/", -1, 0, S_IFREG | 0644, "x"));
    // The zip format stores the name length in 16 bits, so 65535 bytes is the most it can hold.
    EXPECT_TRUE((*zip)->addFile(std::string(70000, 'a'), -1, 0, S_IFREG | 0644, "x"));
    // Refused entries do not spoil the writer: it can still be finished, here with no entries. A
    // second finish is an error.
    EXPECT_FALSE((*zip)->finish());
    EXPECT_TRUE((*zip)->finish());
    EXPECT_FALSE(ZipWriter::create(dir.path() + "/missing/a.zip"));
}

// A size past 4 GiB for real (offsets past 4 GiB take the same records, shown with forceZip64
// above): a sparse file of 4 GiB and a bit. It writes little but reads, hashes and deflates
// 4 GiB, so it runs only when asked for (--gtest_also_run_disabled_tests).
TEST(ZipWriter, DISABLED_FilesPastFourGiB) {
    TempDir dir;
    const std::string file = dir.path() + "/big";
    // 4294967296 + 12345 = 4294979641, too large for a 32-bit size field.
    const uint64_t size = (4ull << 30) + 12345;
    {
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_TRUE(fd);
        // Noise at both ends with a hole between them, which reads as zeros. Data lost or
        // misplaced near either end would therefore change the checksum.
        const std::string head = noise(1 << 20, 11);
        ASSERT_FALSE(writeAllAt(fd.get(), 0, head.data(), head.size(), file));
        // This write ends exactly at size and so sets the file's length.
        ASSERT_FALSE(writeAllAt(fd.get(), size - head.size(), head.data(), head.size(), file));
    }
    const std::string path = dir.path() + "/a.zip";
    Result<std::unique_ptr<ZipWriter>> zip = ZipWriter::create(path);
    ASSERT_TRUE(zip);
    {
        UniqueFd fd(::open(file.c_str(), O_RDONLY));
        ASSERT_FALSE((*zip)->addFile("big", fd.get(), size, S_IFREG | 0644, file));
    }
    ASSERT_FALSE((*zip)->finish());
    const WrittenEntry& big = (*zip)->entries()[0];
    EXPECT_EQ(big.size, size);
    // The 2 MiB of noise do not shrink, but the zeros between them do, so deflate wins for the
    // file as a whole.
    EXPECT_EQ(big.method, kZipDeflated);

    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(za, nullptr) << code;
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    EXPECT_EQ(st.size, size);
    EXPECT_EQ(st.comp_size, big.compressedSize);
    zip_discard(za);
    // libzip only compared sizes above; unzip -t decodes the entry and checks its CRC-32. It has
    // to be installed where the test runs.
    EXPECT_EQ(std::system(("unzip -tq " + path + " >/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace ov
