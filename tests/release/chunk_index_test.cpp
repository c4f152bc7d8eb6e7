/*
 * Checks that chunk lists can move from a manifest into a separate binary index and be recovered
 * one file at a time. moveChunksToIndex empties the lists in the manifest, leaves an offset, size
 * and digest for each, and returns the index bytes. chunksFromSlice needs just the entry, its
 * slice of those bytes and the archive size to rebuild a list. The tests start from the manifest
 * of twoLargeFiles, first for the round trip, then with damaged slices, then with manifests whose
 * references do not fit.
 */
#include "release/chunk_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/sha256.h"
#include "release/json_fields.h"

namespace ov {
namespace {

std::string digestOf(const std::string& bytes) {
    Sha256 h;
    EXPECT_FALSE(h.update(bytes.data(), bytes.size()));
    return hexDigest(*h.finish());
}

// A digest-shaped string of 64 hex digits in which only the last one varies, by i modulo 16.
std::string hexOfByte(int i) { return std::string(63, '0') + "0123456789abcdef"[i % 16]; }

// A file of the given chunk sizes, its data from dataAt on in an archive of archiveSize.
ManifestEntry chunkedEntry(const std::string& name, std::vector<uint64_t> sizes,
                           std::vector<uint64_t> dataSizes, uint64_t dataAt) {
    // The size starts at 0 and grows with each chunk below, so it always matches the chunks' sum.
    ManifestEntry e{name, 0, 0xdeadbeef, std::string(64, 'a'), 0644};
    e.chunking = {"gear64-v1", 1, 65536, 1 << 20};
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Before it grows, e.size is the offset of the new chunk. For a.bin the offsets run 0,
        // 127, 255 and the data offsets 100, 101, 228. The factor 7 shares no divisor with 16, so
        // the first 16 chunks get different digests and swapped chunks would be noticed.
        e.chunks.push_back({e.size, sizes[i], hexOfByte(int(i) * 7 + 3), dataAt, dataSizes[i]});
        e.size += sizes[i];
        dataAt += dataSizes[i];
    }
    return e;
}

// Two large files, one small one; the archive is 6 GB so data offsets pass 32 bits.
FileManifest twoLargeFiles() {
    FileManifest m;
    m.archive = "orrin-vale-linux.zip";
    m.archiveSize = 6'000'000'000;
    m.archiveSha256 = std::string(64, 'b');
    // The sizes sit on the edges of 7-bit varint groups: 127 fits one byte, 128 and 16383 need
    // two, 16384 needs three.
    m.entries = {
        chunkedEntry("data/a.bin", {127, 128, 16383, 16384, 70000}, {1, 127, 128, 300, 5}, 100),
        {"OrrinVale", 10, 1, std::string(64, 'c'), 0755},
        chunkedEntry("data/b.bin", {65536, 9}, {65536, 9}, 5'000'000'000)};
    return m;
}

TEST(ChunkIndex, ListsGoToTheIndexAndComeBackFromTheirSlices) {
    // moveChunksToIndex changes its argument, so the untouched copy is kept to compare with.
    const FileManifest original = twoLargeFiles();
    FileManifest m = original;
    const std::string index = moveChunksToIndex(m, "orrin-vale-linux.zip.chunks");
    EXPECT_EQ(m.format, kChunkIndexFormat);
    EXPECT_EQ(m.chunkIndex.size, index.size());
    EXPECT_EQ(m.chunkIndex.sha256, digestOf(index));
    // Raw digests and varints: well under the hex JSON's ~130 bytes a chunk.
    EXPECT_LT(index.size(), 7u * 40);

    Result<FileManifest> back = decodeManifest(encodeManifest(m));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->format, kChunkIndexFormat);
    EXPECT_EQ(back->chunkIndex.name, "orrin-vale-linux.zip.chunks");
    EXPECT_EQ(back->chunkIndex.size, index.size());
    // The two large files; entry 1 is small and has no list.
    for (size_t i : {size_t(0), size_t(2)}) {
        const ManifestEntry& e = back->entries[i];
        // The decoded manifest carries only the reference; the chunks themselves must come from
        // the index.
        EXPECT_TRUE(e.chunks.empty());
        EXPECT_EQ(e.chunking, original.entries[i].chunking);
        EXPECT_EQ(e.chunkList, m.entries[i].chunkList);
        Result<std::vector<ManifestChunk>> chunks =
            chunksFromSlice(e, std::string_view(index).substr(e.chunkList.offset, e.chunkList.size),
                            back->archiveSize);
        ASSERT_TRUE(chunks) << chunks.error().message();
        EXPECT_EQ(*chunks, original.entries[i].chunks);
    }
    EXPECT_EQ(back->entries[1].chunkList.size, 0u);
    EXPECT_FALSE(chunkedLikeUs(back->entries[1]));
}

TEST(ChunkIndex, RefusesDamagedSlices) {
    FileManifest m = twoLargeFiles();
    const std::string index = moveChunksToIndex(m, "x.chunks");
    const ManifestEntry& a = m.entries[0];
    const std::string slice = index.substr(a.chunkList.offset, a.chunkList.size);
    // Each case damages a copy of the slice, of the entry, or both. Of the entry cases, one
    // declares 103023 bytes where the chunks add up to 103022, and one lowers the maximum to 65536
    // below a chunk of 70000.
    struct Case {
        const char* name;
        std::function<void(std::string&, ManifestEntry&)> spoil;
        // The manifest lists the damaged bytes' digest, as a lying publisher's would: the decoder
        // itself must refuse them.
        bool listed;
    } cases[] = {
        {"a flipped digest byte", [](std::string& s, ManifestEntry&) { s[s.size() - 5] ^= 1; },
         false},
        {"the neighbour's slice",
         [&](std::string& s, ManifestEntry&) {
             // A valid list, but of another file: the digest kept in this entry must reject it.
             s = index.substr(m.entries[2].chunkList.offset, m.entries[2].chunkList.size);
         },
         false},
        {"one byte short", [](std::string& s, ManifestEntry&) { s.pop_back(); }, true},
        {"a byte too many", [](std::string& s, ManifestEntry&) { s.push_back(0); }, true},
        {"empty", [](std::string& s, ManifestEntry&) { s.clear(); }, true},
        {"a count beyond the bytes", [](std::string& s, ManifestEntry&) { s[0] = 6; }, true},
        {"no chunks", [](std::string& s, ManifestEntry&) { s = std::string("\0\0", 2); }, true},
        {"a varint with a trailing zero group",
         [](std::string& s, ManifestEntry&) {
             // Replaces the one byte at index 1 with two. 0xe4 0x00 spells 0x64, or 100, with a
             // needless second group, so one value would have two encodings.
             s.insert(1, "\x80");
             s[1] = char(0xe4);
             s[2] = 0;
         },
         true},
        {"a varint past 64 bits",
         [](std::string& s, ManifestEntry&) { s.insert(1, std::string(10, char(0xff))); }, true},
        {"chunks that do not cover the file", [](std::string&, ManifestEntry& e) { e.size += 1; },
         true},
        {"a chunk over the maximum",
         [](std::string&, ManifestEntry& e) { e.chunking.maxSize = 65536; }, true},
        {"data past the archive",
         [](std::string& s, ManifestEntry&) {
             std::vector<ManifestChunk> chunks = twoLargeFiles().entries[0].chunks;
             // Ten bytes before the archive's end. The first chunk's single byte would still fit
             // there, but the five chunks take 561 bytes together.
             chunks.front().dataOffset = twoLargeFiles().archiveSize - 10;
             s = encodeChunkList(chunks);
         },
         true},
    };
    for (const Case& c : cases) {
        std::string bytes = slice;
        ManifestEntry e = a;
        c.spoil(bytes, e);
        // Listing the digest of the spoiled bytes gets them past the digest check, so that the
        // decoder's own checks are tested. The other cases keep the old reference and must fail
        // against it.
        if (c.listed) e.chunkList = {0, bytes.size(), digestOf(bytes)};
        EXPECT_FALSE(chunksFromSlice(e, bytes, m.archiveSize)) << c.name;
    }
    // The undamaged slice is accepted, so the refusals above come from the damage and not from the
    // setup.
    EXPECT_TRUE(chunksFromSlice(a, slice, m.archiveSize));
}

TEST(ChunkIndex, ManifestRefusesChunkListsThatDoNotFit) {
    FileManifest good = twoLargeFiles();
    (void)moveChunksToIndex(good, "x.chunks");
    struct Case {
        const char* name;
        std::function<void(FileManifest&)> spoil;
    } cases[] = {
        {"a list past the index's end",
         [](FileManifest& m) { m.entries[2].chunkList.offset = m.chunkIndex.size; }},
        {"a list without an index", [](FileManifest& m) { m.chunkIndex = {}; }},
        {"a list and chunks both",
         [](FileManifest& m) { m.entries[0].chunks = twoLargeFiles().entries[0].chunks; }},
        {"a list of a folder", [](FileManifest& m) { m.entries[0].sha256 = ""; }},
        {"a short list digest", [](FileManifest& m) { m.entries[0].chunkList.sha256 = "ab"; }},
        {"an index without a name", [](FileManifest& m) { m.chunkIndex.name = ""; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one fault cannot hide another.
        FileManifest m = good;
        c.spoil(m);
        // The encoder writes the spoiled manifest out as it is; the refusal has to come from
        // decoding.
        EXPECT_FALSE(decodeManifest(encodeManifest(m))) << c.name;
    }
    // A list without chunking, written by hand since the encoder always gives both.
    json::Value doc = json::Value::parse(encodeManifest(good));
    doc["entries"][0].erase("chunking");
    EXPECT_FALSE(decodeManifest(doc.dump()));
    // The same manifest unspoiled must decode, or the refusals above would prove nothing.
    EXPECT_TRUE(decodeManifest(encodeManifest(good)));
}

}  // namespace
}  // namespace ov
