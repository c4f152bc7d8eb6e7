#include "archive/zip_directory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive/unzip.h"
#include "core/fsutil.h"
#include "test_support/python_zip.h"
#include "test_support/temp_dir.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

using testing::buildZip;
using testing::unixDir;
using testing::unixFile;

// The directory of a whole archive in memory, the way a client finds it from the fetched tail.
Result<std::vector<ZipDirEntry>> readDirectory(const std::string& zip,
                                               ZipDirectoryPlace* out = nullptr) {
    const uint64_t size = zip.size();
    const uint64_t tailAt = size > kZipTailBytes ? size - kZipTailBytes : 0;
    Result<ZipDirectoryPlace> place =
        locateZipDirectory(std::string_view(zip).substr(tailAt), tailAt, size);
    if (!place) return place.error();
    if (out) *out = *place;
    return parseZipDirectory(std::string_view(zip).substr(place->offset, place->size), *place);
}

void le(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xff);
}

// A stored one-file archive in ZIP64 form: the directory record's sizes and offset are in its
// ZIP64 extra field, and the end records point through the ZIP64 locator. lead puts bytes before
// the first entry.
std::string zip64Archive(const std::string& name, const std::string& data, size_t lead = 0) {
    const uint32_t crc =
        static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    std::string z(lead, 'x');
    const uint64_t local = z.size();
    le(z, 0x04034b50, 4);
    le(z, 45, 2);
    le(z, 0, 2);
    le(z, 0, 2);
    le(z, 0, 4);
    le(z, crc, 4);
    le(z, data.size(), 4);
    le(z, data.size(), 4);
    le(z, name.size(), 2);
    le(z, 0, 2);
    z += name + data;
    const uint64_t dirAt = z.size();
    le(z, 0x02014b50, 4);
    le(z, (3 << 8) | 45, 2);
    le(z, 45, 2);
    le(z, 0, 2);
    le(z, 0, 2);
    le(z, 0, 4);
    le(z, crc, 4);
    le(z, 0xFFFFFFFF, 4);
    le(z, 0xFFFFFFFF, 4);
    le(z, name.size(), 2);
    le(z, 4 + 24, 2);
    le(z, 0, 2);
    le(z, 0, 2);
    le(z, 0, 2);
    le(z, uint64_t(0100755) << 16, 4);
    le(z, 0xFFFFFFFF, 4);
    z += name;
    le(z, 0x0001, 2);
    le(z, 24, 2);
    le(z, data.size(), 8);
    le(z, data.size(), 8);
    le(z, local, 8);
    const uint64_t dirSize = z.size() - dirAt;
    const uint64_t recordAt = z.size();
    le(z, 0x06064b50, 4);
    le(z, 44, 8);
    le(z, (3 << 8) | 45, 2);
    le(z, 45, 2);
    le(z, 0, 4);
    le(z, 0, 4);
    le(z, 1, 8);
    le(z, 1, 8);
    le(z, dirSize, 8);
    le(z, dirAt, 8);
    le(z, 0x07064b50, 4);
    le(z, 0, 4);
    le(z, recordAt, 8);
    le(z, 1, 4);
    le(z, 0x06054b50, 4);
    le(z, 0, 2);
    le(z, 0, 2);
    le(z, 0xFFFF, 2);
    le(z, 0xFFFF, 2);
    le(z, 0xFFFFFFFF, 4);
    le(z, 0xFFFFFFFF, 4);
    le(z, 0, 2);
    return z;
}

TEST(ZipDirectory, AgreesWithTheArchiveLibzipWrote) {
    TempDir dir;
    const std::string path = dir.path() + "/a.zip";
    // A long comment-free archive whose directory starts before the fetched tail.
    std::string big(200 * 1024, 'q');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + (i * 7919 % 26));
    ASSERT_EQ(
        buildZip(path, {unixDir("bin/"), unixFile("bin/run", "#!/bin/sh\n", 0755),
                        testing::ZipEntry{"data/big.bin", big, testing::kMadeByUnix, 0100644, true},
                        unixFile("readme.txt", "hello")}),
        "");
    Result<std::string> zip = readFile(path);
    ASSERT_TRUE(zip);
    ZipDirectoryPlace place;
    Result<std::vector<ZipDirEntry>> entries = readDirectory(*zip, &place);
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0].name, "bin/");
    EXPECT_EQ((*entries)[1].name, "bin/run");
    EXPECT_EQ((*entries)[1].size, 10u);
    EXPECT_EQ((*entries)[1].madeBySystem, testing::kMadeByUnix);
    EXPECT_EQ((*entries)[1].externalAttrs >> 16, 0100755u);
    EXPECT_EQ((*entries)[2].method, 0);  // stored
    EXPECT_EQ((*entries)[2].compressedSize, big.size());
    EXPECT_EQ((*entries)[2].crc32,
              uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(big.data()), big.size())));
    EXPECT_EQ((*entries)[3].method, 8);  // deflated

    // Each span starts at its local header and reaches the next one, or the directory.
    std::vector<ByteRange> spans = zipEntrySpans(*entries, place);
    EXPECT_EQ(spans[0].begin, 0u);
    for (size_t i = 0; i + 1 < spans.size(); ++i) EXPECT_EQ(spans[i].end, spans[i + 1].begin);
    EXPECT_EQ(spans.back().end, place.offset);
    EXPECT_EQ(zip->substr(spans[2].begin, 4), std::string("PK\3\4"));
    EXPECT_GT(spans[2].size(), big.size());
}

TEST(ZipDirectory, ReadsZip64RecordsAsPythonsZipfileDoes) {
    TempDir dir;
    const std::string zip = zip64Archive("game/OrrinVale", "binary bytes", 300);
    Result<std::vector<ZipDirEntry>> entries = readDirectory(zip);
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "game/OrrinVale");
    EXPECT_EQ((*entries)[0].size, 12u);
    EXPECT_EQ((*entries)[0].compressedSize, 12u);
    EXPECT_EQ((*entries)[0].localOffset, 300u);

    // The hand-made archive is a real one, and an independent reader makes the same of it.
    ASSERT_FALSE(writeFile(dir.path() + "/64.zip", zip, 0644));
    Error err = unzip(dir.path() + "/64.zip", dir.path() + "/out");
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(*readFile(dir.path() + "/out/game/OrrinVale"), "binary bytes");
    if (!testing::havePython()) GTEST_SKIP() << "python3 not installed";
    bool ok = false;
    const auto python = testing::readWithPython(dir.path() + "/64.zip", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(
        python,
        (std::vector<std::pair<std::string, std::string>>{{"game/OrrinVale", "binary bytes"}}));
}

TEST(ZipDirectory, RejectsDamagedEndRecordsAndDirectories) {
    const std::string good = zip64Archive("f", "data");
    const size_t end = good.size() - 22;
    auto patchedIn = [](std::string z, size_t at, uint64_t v, int bytes) {
        std::string b;
        le(b, v, bytes);
        z.replace(at, size_t(bytes), b);
        return z;
    };
    auto patched = [&](size_t at, uint64_t v, int bytes) { return patchedIn(good, at, v, bytes); };
    // An entry count is written twice, for this disk and in all; a count of one's own is changed
    // in both, or the archive reads as spanning disks.
    auto countPatched = [&](size_t at, uint64_t v, int bytes) {
        return patchedIn(patched(at, v, bytes), at - bytes, v, bytes);
    };
    const size_t record = end - 20 - 56;
    // Each damage is caught by its own check, which the reason names.
    struct Case {
        const char* name;
        std::string zip;
        const char* reason;
    } cases[] = {
        // Not a zip at all: the plain message, as for any other file.
        {"no end record", good.substr(0, end) + std::string(22, '\0'), nullptr},
        {"too short", "PK\5\6", nullptr},
        {"ZIP64 record moved", patched(end - 20 + 8, 5, 8), "no ZIP64 end record"},
        {"directory past the archive", patched(record + 48, good.size(), 8),
         "central directory outside the archive"},
        {"directory size too large", patched(record + 40, uint64_t(1) << 40, 8),
         "central directory too large"},
        {"too many entries", countPatched(record + 32, kMaxZipEntries + 1, 8), "too many entries"},
        {"entry count beyond the directory", countPatched(record + 32, 2, 8),
         "central directory too short"},
        {"damaged directory record", patched(good.find(std::string("PK\1\2")), 0, 4),
         "damaged central directory"},
        {"ZIP64 field missing", patched(good.find(std::string("PK\1\2")) + 30, 0, 2),
         "missing ZIP64 field"},
        // The classic record must defer to the ZIP64 one, or some reader follows it elsewhere.
        {"classic record pointing elsewhere", patched(end + 16, 0, 4),
         "the two end records disagree"},
        {"classic record with another count", countPatched(end + 10, 2, 2),
         "the two end records disagree"},
        {"ZIP64 record of the wrong size", patched(record + 4, 40, 8),
         "ZIP64 end record of the wrong size"},
        {"second disk", patched(end + 4, 1, 2), "spans more than one disk"},
    };
    for (const Case& c : cases) {
        Result<std::vector<ZipDirEntry>> entries = readDirectory(c.zip);
        ASSERT_FALSE(entries) << c.name;
        EXPECT_EQ(entries.error().message(),
                  c.reason ? std::string(kNotAZip) + " (" + c.reason + ")" : std::string(kNotAZip))
            << c.name;
    }
    EXPECT_TRUE(readDirectory(good));
}

TEST(ZipDirectory, FindsTheEndRecordBehindAComment) {
    // The comment holds a stray end-record signature; the real record is the one whose comment
    // reaches the end.
    std::string zip = zip64Archive("f", "data");
    std::string comment = "xx PK\5\6" + std::string(30, 'y');
    zip[zip.size() - 2] = char(comment.size());
    zip += comment;
    Result<std::vector<ZipDirEntry>> entries = readDirectory(zip);
    ASSERT_TRUE(entries) << entries.error().message();
    EXPECT_EQ((*entries)[0].name, "f");
}

}  // namespace
}  // namespace ov
