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
    ASSERT_FALSE(writeFile(g + "/a/.version", "kept", 0644));
    ASSERT_FALSE(writeFile(g + "/a/b/run", "12345", 0755));
    ASSERT_EQ(::symlink("run", (g + "/a/b/link").c_str()), 0);

    Result<std::map<std::string, FileStamp>> files = listInstalled(g);
    ASSERT_TRUE(files) << files.error().message();
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ(files->count(".version"), 0u);
    EXPECT_EQ(files->at("a/.version").size, 4u);
    EXPECT_TRUE(files->at("a/b/run").regular);
    EXPECT_EQ(files->at("a/b/run").size, 5u);
    EXPECT_FALSE(files->at("a/b/link").regular);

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
    touched.mtimeNs += 1;
    EXPECT_EQ(back.get("dir/with space.pak", touched), "");
    FileStamp grown = stamp;
    grown.size += 1;
    EXPECT_EQ(back.get("dir/with space.pak", grown), "");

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

TEST(GameFiles, ReadsTheCreationMaskWithoutChangingIt) {
    mode_t old = ::umask(027);
    EXPECT_EQ(currentUmask(), mode_t(027));
    EXPECT_EQ(::umask(old), mode_t(027));
}

}  // namespace
}  // namespace ov
