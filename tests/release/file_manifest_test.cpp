#include "release/file_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "release/json_fields.h"

namespace ov {
namespace {

const std::string kSha(64, 'a');

TEST(FileManifest, EncodesAndDecodesEveryField) {
    FileManifest m;
    m.archive = "orrin-vale-linux.zip";
    m.archiveSize = 1234567;
    m.archiveSha256 = std::string(64, 'b');
    m.entries = {{"bin/", 0, 0, "", 0755},
                 {"bin/OrrinVale", 244, 0x1a2b3c4d, kSha, 0755},
                 {"data/empty", 0, 0, std::string(64, 'e'), 0644}};
    m.entries[2].playerFile = true;
    Result<FileManifest> back = decodeManifest(encodeManifest(m));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->archive, m.archive);
    EXPECT_EQ(back->archiveSize, m.archiveSize);
    EXPECT_EQ(back->archiveSha256, m.archiveSha256);
    ASSERT_EQ(back->entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back->entries[i].name, m.entries[i].name);
        EXPECT_EQ(back->entries[i].size, m.entries[i].size);
        EXPECT_EQ(back->entries[i].crc32, m.entries[i].crc32);
        EXPECT_EQ(back->entries[i].sha256, m.entries[i].sha256);
        EXPECT_EQ(back->entries[i].mode, m.entries[i].mode);
        EXPECT_EQ(back->entries[i].playerFile, m.entries[i].playerFile);
    }
    EXPECT_NE(encodeManifest(m).find("\"crc32\":\"1a2b3c4d\""), std::string::npos);
    // Only a marked file carries the key, so older readers see the manifest they knew.
    const std::string text = encodeManifest(m);
    EXPECT_NE(text.find("\"player_file\":true"), std::string::npos);
    EXPECT_EQ(text.find("player_file"), text.rfind("player_file"));
}

TEST(FileManifest, IgnoresUnknownKeysAndAcceptsLaterFormats) {
    const std::string text = R"({"format": 2, "signed_by": {"k": 1}, "archive": "a.zip",
        "archive_size": 10, "archive_sha256": ")" +
                             std::string(64, 'C') + R"(",
        "entries": [{"name": "x", "size": 3, "crc32": "0000ABCD", "sha256": ")" +
                             kSha + R"(", "mode": 420, "compressed": 2}]})";
    Result<FileManifest> m = decodeManifest(text);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->archiveSha256, std::string(64, 'c'));
    EXPECT_EQ(m->entries[0].crc32, 0xabcdu);
    EXPECT_EQ(m->entries[0].mode, 0644u);
}

TEST(FileManifest, RejectsWhatCannotBeTrusted) {
    auto doc = [](const std::string& top, const std::string& entry) {
        return R"({"format": 1, "archive": "a.zip", "archive_size": 1, )" + top +
               R"("entries": [)" + entry + "]}";
    };
    const std::string sha = R"("archive_sha256": ")" + kSha + R"(", )";
    const std::string okEntry = R"({"name": "x", "size": 1, "crc32": "00000001", "mode": 420})";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "{"},
        {"not an object", "[1]"},
        {"no format", R"({"archive_sha256": ")" + kSha + R"(", "entries": []})"},
        {"no archive digest", doc("", okEntry)},
        {"short archive digest", doc(R"("archive_sha256": "abc", )", okEntry)},
        {"size of the wrong type", doc(sha, R"({"name": "x", "size": "1", "crc32": "00000001"})")},
        {"negative size", doc(sha, R"({"name": "x", "size": -1, "crc32": "00000001"})")},
        {"short crc", doc(sha, R"({"name": "x", "size": 1, "crc32": "1"})")},
        {"crc not hex", doc(sha, R"({"name": "x", "size": 1, "crc32": "0000000g"})")},
        {"bad sha256",
         doc(sha, R"({"name": "x", "size": 1, "crc32": "00000001", "sha256": "zz"})")},
        {"mode too large",
         doc(sha, R"({"name": "x", "size": 1, "crc32": "00000001", "mode": 65536})")},
        {"entry without a name", doc(sha, R"({"size": 1, "crc32": "00000001"})")},
    };
    for (const Case& c : cases) EXPECT_FALSE(decodeManifest(c.text)) << c.name;
    EXPECT_TRUE(decodeManifest(doc(sha, okEntry)));
}

// A manifest with one large file cut into three chunks, its data at 100 in an archive of 1000.
FileManifest chunkedManifest() {
    FileManifest m;
    m.archive = "orrin-vale-linux.zip";
    m.archiveSize = 1000;
    m.archiveSha256 = std::string(64, 'b');
    ManifestEntry big{"data/pack.bin", 50000, 0xdeadbeef, kSha, 0644};
    big.chunking = {"gear64-v1", 16384, 65536, 262144};
    big.chunks = {{0, 20000, std::string(64, '1'), 100, 300},
                  {20000, 17000, std::string(64, '2'), 400, 250},
                  {37000, 13000, std::string(64, '3'), 650, 200}};
    m.entries = {{"data/", 0, 0, "", 0755}, big, {"OrrinVale", 10, 1, kSha, 0755}};
    return m;
}

TEST(FileManifest, CarriesTheChunksOfLargeFiles) {
    const FileManifest m = chunkedManifest();
    Result<FileManifest> back = decodeManifest(encodeManifest(m));
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->entries.size(), 3u);
    EXPECT_EQ(back->entries[1].chunking, m.entries[1].chunking);
    EXPECT_EQ(back->entries[1].chunks, m.entries[1].chunks);
    EXPECT_TRUE(back->entries[0].chunks.empty());
    EXPECT_TRUE(back->entries[2].chunks.empty());
    EXPECT_TRUE(back->entries[2].chunking.chunker.empty());
}

// A reader that knows nothing of chunks sees exactly the manifest it saw before they existed.
TEST(FileManifest, ChunksOnlyAddKeys) {
    const FileManifest m = chunkedManifest();
    FileManifest plain = m;
    for (ManifestEntry& e : plain.entries) {
        e.chunking = {};
        e.chunks.clear();
    }
    json::Value doc = json::Value::parse(encodeManifest(m));
    for (json::Value& e : doc["entries"]) {
        e.erase("chunking");
        e.erase("chunks");
    }
    EXPECT_EQ(doc.dump() + "\n", encodeManifest(plain));
    EXPECT_EQ(encodeManifest(plain).find("chunk"), std::string::npos);
}

TEST(FileManifest, RejectsChunksThatDoNotFit) {
    struct Case {
        const char* name;
        std::function<void(ManifestEntry&)> spoil;
    } cases[] = {
        {"a gap between chunks", [](ManifestEntry& e) { e.chunks[1].offset += 1; }},
        {"a chunk of nothing", [](ManifestEntry& e) { e.chunks[2].size = 0; }},
        {"chunks short of the file", [](ManifestEntry& e) { e.size += 1; }},
        {"chunks past the file", [](ManifestEntry& e) { e.size -= 1; }},
        {"a chunk under the minimum before the last",
         [](ManifestEntry& e) { e.chunking.minSize = 18000; }},
        {"a chunk over the maximum",
         [](ManifestEntry& e) {
             e.chunking = {"gear64-v1", 1000, 10000, 19999};
         }},
        {"sizes out of order", [](ManifestEntry& e) { e.chunking.normalSize = 300000; }},
        {"no chunker", [](ManifestEntry& e) { e.chunking.chunker = ""; }},
        {"a short chunk digest", [](ManifestEntry& e) { e.chunks[0].sha256 = "abc"; }},
        {"data out of order", [](ManifestEntry& e) { e.chunks[2].dataOffset = 100; }},
        {"data past the archive", [](ManifestEntry& e) { e.chunks[2].dataSize = 351; }},
        {"data of nothing", [](ManifestEntry& e) { e.chunks[0].dataSize = 0; }},
        {"chunks of a folder", [](ManifestEntry& e) { e.sha256 = ""; }},
    };
    for (const Case& c : cases) {
        FileManifest m = chunkedManifest();
        c.spoil(m.entries[1]);
        EXPECT_FALSE(decodeManifest(encodeManifest(m))) << c.name;
    }
    // Chunking without chunks, written by hand since the encoder leaves both out.
    json::Value doc = json::Value::parse(encodeManifest(chunkedManifest()));
    doc["entries"][2]["chunking"] = doc["entries"][1]["chunking"];
    EXPECT_FALSE(decodeManifest(doc.dump()));
    EXPECT_TRUE(decodeManifest(encodeManifest(chunkedManifest())));
}

// What a chunk list or a chunk may take is bounded by the file's size and the chunker's sizes, so
// a manifest cannot make the launcher fetch or hold more than the file could need.
TEST(FileManifest, RejectsSlicesAndChunksBiggerThanTheFileAllows) {
    // A 5 MB file by this chunker: at most 5e6 / 16384 + 1 chunks, about 16 kB of list.
    auto listed = [](uint64_t sliceSize) {
        FileManifest m = chunkedManifest();
        ManifestEntry& e = m.entries[1];
        e.size = 5'000'000;
        e.chunks.clear();
        e.chunking = ourChunking();
        e.chunkList = {0, sliceSize, std::string(64, 'c')};
        m.chunkIndex = {"orrin-vale-linux.zip.chunks", uint64_t(4) << 30, std::string(64, 'd')};
        m.format = kChunkIndexFormat;
        return m;
    };
    struct Case {
        const char* name;
        FileManifest m;
        bool ok;
    } cases[] = {
        {"a list the file's chunks fill", listed(306 * 52), true},
        {"a list of 2 GiB for a 5 MB file", listed(uint64_t(2) << 30), false},
        {"a list of 1 MB for a 5 MB file", listed(1'000'000), false},
        {"chunk data larger than deflate makes of a chunk",
         [] {
             FileManifest m = chunkedManifest();
             m.archiveSize = 1'000'000;
             m.entries[1].chunking = ourChunking();
             m.entries[1].chunks[2].dataSize = kChunkMaxDataSize + 1;
             return m;
         }(),
         false},
    };
    for (const Case& c : cases) {
        Result<FileManifest> back = decodeManifest(encodeManifest(c.m));
        EXPECT_EQ(bool(back), c.ok)
            << c.name << ": " << (back ? "accepted" : back.error().message());
    }
}

FileManifest manifestInParts() {
    FileManifest m;
    m.archive = "orrin-vale-linux.zip";
    m.archiveSize = 250;
    m.archiveSha256 = std::string(64, 'b');
    m.parts = {{"orrin-vale-linux.zip.001", 100, std::string(64, '1')},
               {"orrin-vale-linux.zip.002", 100, std::string(64, '2')},
               {"orrin-vale-linux.zip.003", 50, std::string(64, '3')}};
    return m;
}

TEST(FileManifest, ListsTheArchivesPartsInOrder) {
    const FileManifest m = manifestInParts();
    Result<FileManifest> back = decodeManifest(encodeManifest(m));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->parts, m.parts);
    // An archive published whole carries no "parts" key, as before.
    FileManifest whole = m;
    whole.parts.clear();
    EXPECT_EQ(encodeManifest(whole).find("parts"), std::string::npos);
}

TEST(FileManifest, RejectsPartsThatDoNotMakeTheArchive) {
    struct Case {
        const char* name;
        std::function<void(FileManifest&)> spoil;
    } cases[] = {
        {"parts short of the archive", [](FileManifest& m) { m.archiveSize += 1; }},
        {"parts past the archive", [](FileManifest& m) { m.parts[2].size += 1; }},
        {"an empty part", [](FileManifest& m) { m.parts[1].size = 0; }},
        {"parts out of order", [](FileManifest& m) { std::swap(m.parts[0], m.parts[1]); }},
        {"a part of another archive",
         [](FileManifest& m) { m.parts[0].name = "orrin-vale-macos.zip.001"; }},
        {"a part number skipped", [](FileManifest& m) { m.parts[2].name += "4"; }},
        {"a short digest", [](FileManifest& m) { m.parts[1].sha256 = "abc"; }},
    };
    for (const Case& c : cases) {
        FileManifest m = manifestInParts();
        c.spoil(m);
        EXPECT_FALSE(decodeManifest(encodeManifest(m))) << c.name;
    }
}

TEST(FileManifest, AssetNameFollowsTheArchive) {
    EXPECT_EQ(manifestAssetName("orrin-vale-linux.zip"), "orrin-vale-linux.zip.files.json");
}

}  // namespace
}  // namespace ov
