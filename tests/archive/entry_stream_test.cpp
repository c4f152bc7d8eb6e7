// Entries unpacked from their bytes as they arrive, in pieces of any size, against the same
// entries read out of the archive file.
#include "archive/entry_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "archive/zip_reader.h"
#include "core/fsutil.h"
#include "core/unique_fd.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "test_support/zip_builder.h"

namespace ov::testing {
namespace {

// The spans in index are offsets into bytes, so the two must come from the same file. Being plain
// members, either can be altered alone to make data and directory disagree.
struct Archive {
    std::string bytes;
    ZipIndex index;
};

// Reads the index from the intact file on disk; damage done later to bytes does not reach it.
Archive make(const std::string& path, const std::vector<ZipEntry>& entries) {
    EXPECT_EQ(buildZip(path, entries), "");
    Archive a;
    a.bytes = readFile(path).value();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    a.index = readZipIndex(fd.get()).value();
    return a;
}

// Feeds entry i's span in pieces of at most `piece` bytes; returns what came out or the error.
Result<std::string> streamEntry(const Archive& a, size_t i, size_t piece) {
    std::string out;
    const ByteRange span = a.index.spans[i];
    EntryStream s(a.index.entries[i], span, [&](const char* d, size_t n) -> Error {
        out.append(d, n);
        return {};
    });
    // The last piece is whatever remains: a span of 10 bytes in pieces of 4 is fed as 4, 4 and 2.
    for (uint64_t at = span.begin; at < span.end; at += piece) {
        const size_t n = size_t(std::min<uint64_t>(piece, span.end - at));
        if (Error e = s.feed(a.bytes.data() + at, n)) return e;
    }
    // An entry counts as unpacked only if finish also succeeds after the last piece.
    if (Error e = s.finish()) return e;
    return out;
}

TEST(EntryStreamTest, UnpacksStoredAndDeflatedEntriesFedInPiecesOfAnySize) {
    TempDir tmp;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    std::vector<ZipEntry> entries = {unixFile("a.txt", text), unixFile("empty", ""),
                                     unixFile("n.bin", noise(300000, 1)), unixDir("d/"),
                                     unixFile("d/stored.bin", noise(70000, 2))};
    entries[4].store = true;
    const Archive a = make(tmp.path() + "/a.zip", entries);
    // One byte at a time splits every header and data field, while 1 MiB is larger than any span
    // here and feeds each entry in a single call.
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(entries[i].name + " in pieces of " + std::to_string(piece));
            Result<std::string> got = streamEntry(a, i, piece);
            ASSERT_TRUE(got) << got.error().message();
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which run
            // to 300000 bytes.
            EXPECT_TRUE(*got == entries[i].data);
        }
    }
}

TEST(EntryStreamTest, RefusesDamagedOrCutEntries) {
    TempDir tmp;
    const std::string data = noise(50000, 3);
    std::vector<ZipEntry> entries = {unixFile("a.bin", data), unixFile("b.bin", data)};
    entries[1].store = true;
    const Archive good = make(tmp.path() + "/a.zip", entries);
    // Each case spoils either the bytes or the index, and error is a part of the message expected.
    // A local header's fixed part is 30 bytes, so begin + 30 is the first letter of the name, and
    // begin + 200 lies beyond header and name.
    struct Case {
        const char* name;
        size_t entry;
        std::function<void(Archive&)> spoil;
        const char* error;
    } cases[] = {
        {"deflated data altered", 0,
         [](Archive& a) { a.bytes[a.index.spans[0].begin + 200] ^= 0x55; }, "zip"},
        {"stored data altered", 1,
         [](Archive& a) { a.bytes[a.index.spans[1].begin + 200] ^= 0x55; }, "zip: checksum error"},
        {"no local header", 1, [](Archive& a) { a.bytes[a.index.spans[1].begin] = 'X'; },
         "no local header"},
        {"local name differs", 1, [](Archive& a) { a.bytes[a.index.spans[1].begin + 30] = 'z'; },
         "local header differs"},
        {"span cut short", 0,
         [](Archive& a) { a.index.spans[0].end = a.index.spans[0].begin + 1000; },
         "entry data overlaps what follows it"},
        {"directory says more data", 1, [](Archive& a) { a.index.entries[1].size += 1; },
         "zip: not a valid zip file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the damage of one from reaching the next.
        Archive a = good;
        c.spoil(a);
        // Pieces of 999 do not line up with the offsets used above: the span cut to 1000 bytes
        // arrives as 999 and then 1.
        Result<std::string> got = streamEntry(a, c.entry, 999);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    }
}

}  // namespace
}  // namespace ov::testing
