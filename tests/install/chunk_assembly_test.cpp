/*
 * Checks rebuilding a file from chunks of files already installed plus chunk data read from an
 * archive. The helpers play the publisher: they cut data, pack the chunks between filler bytes and
 * note in the manifest entry where each one landed. The tests ask chunkNeeds what the installed
 * files lack, write an archive copy with little or nothing else in it, and pass its descriptor to
 * assembleChunkedFile. Failed assemblies must return an error and leave the destination absent, or
 * untouched if it was there before. The last test needs no files assembled: it varies an entry and
 * its directory record to see when chunksUsable says no.
 */
#include "install/chunk_assembly.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>

#include "core/fsutil.h"
#include "core/sha256.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"

namespace ov {
namespace {

using testing::noise;
using testing::sha256Of;

// Cutting works on a path, so the data passes through a temporary file. If the cut fails, the test
// is marked failed and the caller gets an empty list.
std::vector<FileChunk> cutBytes(const TempDir& t, const std::string& data) {
    const std::string p = t.path() + "/cut-input";
    EXPECT_FALSE(writeFile(p, data, 0644));
    Result<CutFile> cut = cutInstalledFile(p);
    EXPECT_TRUE(cut) << cut.error().message();
    ::unlink(p.c_str());
    return cut ? cut->chunks : std::vector<FileChunk>{};
}

// An entry as the publisher writes it: data cut into chunks, each deflated and fully flushed, at
// dataAt in an archive of which archive holds the bytes.
struct Packed {
    ManifestEntry entry;
    std::string archive;
};
Packed pack(const TempDir& t, const std::string& name, const std::string& data, bool deflated,
            size_t dataAt = 200) {
    Packed p;
    p.archive = std::string(dataAt, 'H');
    p.entry.name = name;
    p.entry.size = data.size();
    p.entry.sha256 = sha256Of(data);
    p.entry.chunking = ourChunking();
    // One stream serves all chunks in turn. It is never finished, so no block in the data is
    // marked as the last one.
    z_stream zs{};
    // Window bits of -15 give raw deflate without the zlib header and checksum, which is the form
    // zip entries hold.
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    for (const FileChunk& c : cutBytes(t, data)) {
        const size_t at = p.archive.size();
        if (deflated) {
            std::string out(deflateBound(&zs, c.size) + 64, '\0');
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + c.offset));
            zs.avail_in = uInt(c.size);
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            // A full flush ends the output on a byte boundary and forgets earlier data, so a chunk
            // can be inflated without those before it. The extra 64 bytes of buffer leave room for
            // the flush marker, so one call takes the whole input.
            EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
            EXPECT_EQ(zs.avail_in, 0u);
            out.resize(out.size() - zs.avail_out);
            p.archive += out;
        } else {
            p.archive += data.substr(c.offset, c.size);
        }
        p.entry.chunks.push_back({c.offset, c.size, c.sha256, at, p.archive.size() - at});
    }
    deflateEnd(&zs);
    p.archive += std::string(100, 'T');
    return p;
}

// A copy of the archive holding only the given chunks' data; the rest is zeros.
std::string onlyChunks(const Packed& p, const std::vector<size_t>& which) {
    // The copy keeps the archive's full length, so the manifest's offsets stay valid. Reading a
    // chunk that was not listed yields zeros, which cannot match its hash.
    std::string copy(p.archive.size(), '\0');
    for (size_t i : which) {
        const ManifestChunk& c = p.entry.chunks[i];
        copy.replace(c.dataOffset, c.dataSize, p.archive.substr(c.dataOffset, c.dataSize));
    }
    return copy;
}

// Replaces an earlier file of the same name. The caller closes the descriptor.
int openWith(const TempDir& t, const std::string& name, const std::string& bytes) {
    const std::string path = t.path() + "/" + name;
    EXPECT_FALSE(writeFile(path, bytes, 0644));
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

class ChunkAssembly : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two installed files; the new one takes a piece of each, puts new bytes between them
        // and changes a few bytes in the middle of the second piece.
        a_ = noise(900 << 10, 1);
        b_ = noise(700 << 10, 2);
        // The sizes are 400 KiB of b_, 50 KiB of new noise and the last 800 KiB of a_, 1250 KiB in
        // all.
        fresh_ = b_.substr(0, 400 << 10) + noise(50 << 10, 3) + a_.substr(100 << 10);
        // The a_ piece starts at 450 KiB, so this byte is 150 KiB into it and 250 KiB into a_
        // itself. The chunk around it can no longer come from a.bin.
        fresh_[600 << 10] ^= 0x55;
        ASSERT_FALSE(writeFile(t_.path() + "/a.bin", a_, 0644));
        ASSERT_FALSE(writeFile(t_.path() + "/b.bin", b_, 0644));
        for (const char* name : {"a.bin", "b.bin"}) {
            Result<CutFile> cut = cutInstalledFile(t_.path() + "/" + name);
            ASSERT_TRUE(cut) << cut.error().message();
            held_.add(t_.path() + "/" + name, cut->chunks);
        }
    }
    TempDir t_;
    std::string a_, b_, fresh_;
    HeldChunks held_;
};

TEST_F(ChunkAssembly, ReusesChunksOfOtherFilesAndInflatesOnlyTheMissingOnes) {
    for (bool deflated : {true, false}) {
        SCOPED_TRACE(deflated ? "deflated" : "stored");
        const Packed p = pack(t_, "data/pack.bin", fresh_, deflated);
        const ChunkNeeds needs = chunkNeeds(p.entry, held_);
        ASSERT_FALSE(needs.missing.empty());
        ASSERT_LT(needs.missing.size(), p.entry.chunks.size());
        // 1200 of the 1250 KiB also exist in the installed files. The bound of three quarters
        // allows for chunks lost around the seams and the changed byte.
        EXPECT_GT(needs.heldBytes, fresh_.size() * 3 / 4);
        uint64_t want = 0;
        for (const ByteRange& r : needs.ranges) want += r.size();
        EXPECT_EQ(needs.fetchBytes, want);

        const int fd = openWith(t_, "archive", onlyChunks(p, needs.missing));
        const std::string dst = t_.path() + (deflated ? "/out-d.bin" : "/out-s.bin");
        AssemblyStats stats;
        Error e = assembleChunkedFile(p.entry, deflated ? kZipDeflated : kZipStored, held_, fd, dst,
                                      0640, &stats);
        ::close(fd);
        ASSERT_FALSE(e) << e.message();
        EXPECT_TRUE(*readFile(dst) == fresh_);
        EXPECT_EQ(stats.reused, needs.heldBytes);
        // In the stored run nothing is compressed, yet the chunks taken from the archive still
        // count as inflated, so the sum covers the whole file both times.
        EXPECT_EQ(stats.reused + stats.inflated, fresh_.size());
        struct stat st;
        ASSERT_EQ(::stat(dst.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST_F(ChunkAssembly, ADamagedChunkIsRefusedAndLeavesNoFile) {
    const Packed p = pack(t_, "data/pack.bin", fresh_, true);
    const ChunkNeeds needs = chunkNeeds(p.entry, held_);
    ASSERT_FALSE(needs.missing.empty());
    const std::string dst = t_.path() + "/out.bin";
    struct Case {
        const char* name;
        std::function<void(std::string&)> spoil;
    } cases[] = {
        {"a byte changed in the compressed data",
         [&](std::string& copy) {
             const ManifestChunk& c = p.entry.chunks[needs.missing.front()];
             copy[c.dataOffset + c.dataSize / 2] ^= 0x20;
         }},
        {"the compressed data missing",
         [&](std::string& copy) {
             const ManifestChunk& c = p.entry.chunks[needs.missing.back()];
             // Zeros are not valid deflate data: they read as a stored block whose length and its
             // complement are both 0. The replacement has the same length, so other chunks stay in
             // place.
             copy.replace(c.dataOffset, c.dataSize, std::string(c.dataSize, '\0'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string copy = onlyChunks(p, needs.missing);
        c.spoil(copy);
        const int fd = openWith(t_, "archive", copy);
        Error e = assembleChunkedFile(p.entry, kZipDeflated, held_, fd, dst, 0644);
        ::close(fd);
        EXPECT_TRUE(e);
        EXPECT_FALSE(pathExists(dst));
    }

    // A held chunk whose file changed since it was cut is refused as well.
    std::string b = b_;
    // fresh_ begins with the first 400 KiB of b_, so this byte belongs to a chunk the assembly
    // takes from b.bin. held_ still lists the old hash, and the archive copy is undamaged, so the
    // error can come only from the installed file.
    b[1000] ^= 1;
    ASSERT_FALSE(writeFile(t_.path() + "/b.bin", b, 0644));
    const int fd = openWith(t_, "archive", onlyChunks(p, needs.missing));
    Error e = assembleChunkedFile(p.entry, kZipDeflated, held_, fd, dst, 0644);
    ::close(fd);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("does not match the manifest"), std::string::npos) << e.message();
    EXPECT_FALSE(pathExists(dst));
}

TEST_F(ChunkAssembly, AnExistingFileIsNeverWrittenThrough) {
    const Packed p = pack(t_, "data/pack.bin", fresh_, true);
    // The archive is complete here, so missing data cannot be the reason for the error.
    const int fd = openWith(t_, "archive", p.archive);
    // The destination is a hard link to an installed file: it must stay as it is.
    const std::string dst = t_.path() + "/linked.bin";
    // Both names share one inode, so truncating or writing dst would change a.bin, which is also a
    // source of held chunks.
    ASSERT_EQ(::link((t_.path() + "/a.bin").c_str(), dst.c_str()), 0);
    Error e = assembleChunkedFile(p.entry, kZipDeflated, held_, fd, dst, 0644);
    ::close(fd);
    EXPECT_TRUE(e);
    EXPECT_TRUE(*readFile(t_.path() + "/a.bin") == a_);
}

TEST_F(ChunkAssembly, ChunksAreUsableOnlyWhereTheEntryLies) {
    const Packed p = pack(t_, "data/pack.bin", fresh_, true, 300);
    ZipDirEntry dir;
    dir.name = p.entry.name;
    dir.method = kZipDeflated;
    dir.localOffset = 250;
    // The span runs from the local header at 250 to the end of the chunk data, leaving out the 100
    // trailing filler bytes. Data starts at 300, which leaves 50 bytes for a header of 30 fixed
    // bytes and a 13-byte name.
    const ByteRange span{250, p.archive.size() - 100};
    EXPECT_TRUE(chunksUsable(p.entry, dir, span));

    ManifestEntry e = p.entry;
    e.chunks.back().dataOffset += 200;  // past the entry's end
    EXPECT_FALSE(chunksUsable(e, dir, span));
    e = p.entry;
    // The chunk list itself is unchanged; different cutting parameters alone are enough for a
    // refusal.
    e.chunking.normalSize *= 2;  // cut another way
    EXPECT_FALSE(chunksUsable(e, dir, span));
    ZipDirEntry other = dir;
    other.method = 12;
    EXPECT_FALSE(chunksUsable(p.entry, other, span));
    other = dir;
    other.method = kZipStored;  // stored chunks must be their own size
    EXPECT_FALSE(chunksUsable(p.entry, other, span));
    // Either flag alone rules the chunks out.
    for (uint16_t encrypted : {kZipFlagEncrypted, kZipFlagStrongEncryption}) {
        other = dir;
        other.flags = encrypted;
        EXPECT_FALSE(chunksUsable(p.entry, other, span)) << encrypted;
    }
    // Data that starts inside the local header.
    EXPECT_FALSE(chunksUsable(p.entry, dir, {p.entry.chunks.front().dataOffset - 20, span.end}));
}

}  // namespace
}  // namespace ov
