/*
 * Checks the listing of an installed game's files, the cache of their digests, and the reading of
 * the process's creation mask. A FileStamp with size and modification time links the first two:
 * the cache answers only for the stamp under which a digest was stored. The cache tests save to a
 * text file, load it into a new object and ask again, then alter the text to see what is still
 * accepted. A wrong header or a malformed line loses the digests, while a chunk list that does not
 * fit costs only the chunks.
 */
#include "install/game_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/fsutil.h"
#include "install/partial_update.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

TEST(GameFiles, ListsFilesBelowTheFolderWithoutTheMarker) {
    TempDir t;
    const std::string g = t.path() + "/game";
    ASSERT_FALSE(mkdirAll(g + "/a/b", 0755));
    ASSERT_FALSE(writeFile(g + "/.version", "v1\n", 0644));
    // Only the marker at the top is left out; a file of the same name deeper down is ordinary
    // content.
    ASSERT_FALSE(writeFile(g + "/a/.version", "kept", 0644));
    ASSERT_FALSE(writeFile(g + "/a/b/run", "12345", 0755));
    ASSERT_EQ(::symlink("run", (g + "/a/b/link").c_str()), 0);

    Result<std::map<std::string, FileStamp>> files = listInstalled(g);
    ASSERT_TRUE(files) << files.error().message();
    // The three are a/.version, a/b/run and a/b/link; folders are not entries.
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ(files->count(".version"), 0u);
    EXPECT_EQ(files->at("a/.version").size, 4u);
    EXPECT_TRUE(files->at("a/b/run").regular);
    EXPECT_EQ(files->at("a/b/run").size, 5u);
    // The link leads to a regular file, so this shows that it is listed as itself and not
    // followed.
    EXPECT_FALSE(files->at("a/b/link").regular);

    // A folder that does not exist gives an empty list, not an error.
    Result<std::map<std::string, FileStamp>> none = listInstalled(t.path() + "/missing");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(GameFiles, CacheHoldsDigestsWhileSizeAndTimeStay) {
    TempDir t;
    const std::string path = t.path() + "/.game-files";
    const std::string sha(64, 'd');
    FileStamp stamp{true, 10, 1700000000123456789, 0644};
    HashCache cache;
    cache.put("dir/with space.pak", stamp, sha);
    cache.put("new\nline", stamp, sha);  // cannot be written on one line: left out
    ASSERT_FALSE(cache.save(path));

    HashCache back = HashCache::load(path);
    EXPECT_EQ(back.get("dir/with space.pak", stamp), sha);
    EXPECT_EQ(back.get("new\nline", stamp), "");
    FileStamp touched = stamp;
    // One nanosecond is enough for a miss, so the time must pass through the file at full
    // precision.
    touched.mtimeNs += 1;
    EXPECT_EQ(back.get("dir/with space.pak", touched), "");
    FileStamp grown = stamp;
    grown.size += 1;
    EXPECT_EQ(back.get("dir/with space.pak", grown), "");

    // In the second case the valid entry still stands ahead of the bad line, yet it must not be
    // used: the digests are not salvaged from a damaged file.
    struct Case {
        const char* name;
        std::string text;
    } damaged[] = {
        {"other header", "something else\n"},
        {"bad line", std::string(*readFile(path)) + "zz 1 2\n"},
    };
    for (const Case& c : damaged) {
        ASSERT_FALSE(writeFile(path, c.text, 0644));
        EXPECT_EQ(HashCache::load(path).get("dir/with space.pak", stamp), "") << c.name;
    }
    EXPECT_EQ(HashCache::load(t.path() + "/missing").get("dir/with space.pak", stamp), "");
}

TEST(GameFiles, CacheKeepsChunksOfLargeFilesAndStillReadsTheFirstFormat) {
    TempDir t;
    const std::string path = t.path() + "/.game-files";
    const std::string sha(64, 'e');
    const FileStamp stamp{true, 100000, 1700000000123456789, 0644};
    // The chunks cover 0 to 40000, 40000 to 90000 and 90000 to 100000, which is exactly the
    // stamp's size with no gap or overlap.
    const std::vector<FileChunk> chunks = {{0, 40000, std::string(64, '1')},
                                           {40000, 50000, std::string(64, '2')},
                                           {90000, 10000, std::string(64, '3')}};
    const FileStamp small{true, 3, 5, 0644};

    // Without chunks the first format is written, which older launchers read.
    HashCache plain;
    plain.put("a.txt", small, std::string(64, 'a'));
    ASSERT_FALSE(plain.save(path));
    EXPECT_EQ(readFile(path)->rfind("orrin-vale game files 1\n", 0), 0u);
    // And a cache of the first format still loads, with no chunks.
    HashCache old = HashCache::load(path);
    EXPECT_TRUE(old.loaded());
    EXPECT_EQ(old.get("a.txt", small), std::string(64, 'a'));
    EXPECT_EQ(old.chunks("a.txt", small), nullptr);

    HashCache cache = old;
    cache.putChunks("data/pack.bin", stamp, sha, chunks);
    // One chunk of 5 bytes does not cover 100000, so the list is dropped while the digest is kept.
    cache.putChunks("data/odd.bin", stamp, sha, {{0, 5, std::string(64, '4')}});  // not tiling
    ASSERT_FALSE(cache.save(path));
    HashCache back = HashCache::load(path);
    ASSERT_TRUE(back.loaded());
    // An entry without chunks must survive in a file that also holds chunk lists.
    EXPECT_EQ(back.get("a.txt", small), std::string(64, 'a'));
    EXPECT_EQ(back.get("data/pack.bin", stamp), sha);
    ASSERT_NE(back.chunks("data/pack.bin", stamp), nullptr);
    EXPECT_EQ(back.chunks("data/pack.bin", stamp)->size(), 3u);
    EXPECT_EQ(back.chunks("data/pack.bin", stamp)->at(1).offset, 40000u);
    EXPECT_EQ(back.chunks("data/pack.bin", stamp)->at(2).sha256, std::string(64, '3'));
    EXPECT_EQ(back.get("data/odd.bin", stamp), sha);
    EXPECT_EQ(back.chunks("data/odd.bin", stamp), nullptr);

    // Chunks count only at their stamp, and go with another digest.
    FileStamp touched = stamp;
    touched.mtimeNs += 1;
    EXPECT_EQ(back.chunks("data/pack.bin", touched), nullptr);
    // The old chunks described the content with the earlier digest, so they may not outlive it
    // even though the stamp is unchanged.
    back.put("data/pack.bin", stamp, std::string(64, 'f'));
    EXPECT_EQ(back.chunks("data/pack.bin", stamp), nullptr);

    // A chunk line that does not fit its file is dropped; the digests stay.
    std::string text = *readFile(path);
    // Finds the colon before the third chunk's digest. Replacing it with "0:" puts an extra zero
    // on the end of the field ahead of it, so the chunks no longer fit the file.
    const size_t at = text.find(":" + std::string(64, '3'));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 1, "0:");
    ASSERT_FALSE(writeFile(path, text, 0644));
    HashCache bent = HashCache::load(path);
    EXPECT_EQ(bent.get("data/pack.bin", stamp), sha);
    EXPECT_EQ(bent.chunks("data/pack.bin", stamp), nullptr);
}

TEST(GameFiles, ReadsTheCreationMaskWithoutChangingIt) {
    // The mask belongs to the whole process, so the old value is kept and restored for later
    // tests.
    mode_t old = ::umask(027);
    EXPECT_EQ(currentUmask(), mode_t(027));
    // umask returns the mask it replaces, so this one call restores the old value and proves that
    // 027 was still set after currentUmask().
    EXPECT_EQ(::umask(old), mode_t(027));
}

}  // namespace
}  // namespace ov
