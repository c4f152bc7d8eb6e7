#include "core/fsutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/temp_dir.h"

namespace ov {
namespace {

TEST(FsUtil, WriteReadAtomicAndRemove) {
    TempDir dir;
    std::string nested = dir.path() + "/a/b/c";
    ASSERT_FALSE(mkdirAll(nested, 0755));
    ASSERT_FALSE(writeFileAtomic(nested + "/f", "hello", 0755));
    auto r = readFile(nested + "/f");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "hello");
    struct stat st;
    ASSERT_EQ(stat((nested + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_FALSE(removeAll(dir.path() + "/a"));
    EXPECT_FALSE(pathExists(dir.path() + "/a"));
    EXPECT_FALSE(removeAll(dir.path() + "/missing"));
}

TEST(FsUtil, AtomicWriteIntoMissingFolderLeavesNothing) {
    TempDir dir;
    Error err = writeFileAtomic(dir.path() + "/nope/f", "x", 0644);
    EXPECT_TRUE(err);
    EXPECT_FALSE(readFile(dir.path() + "/nope/f").ok());
}

}  // namespace
}  // namespace ov
