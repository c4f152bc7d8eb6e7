#include "core/fsutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A folder without write permission (a player's locked saves folder, say) is removed with the
// rest. Root ignores permission bits, so the removal runs in a child as an unprivileged user.
TEST(FsUtil, RemoveAllTakesReadOnlyFoldersToo) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string top = dir.path() + "/old-game";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        if (mkdirAll(top + "/saves/locked", 0755) ||
            writeFile(top + "/saves/locked/slot1.sav", "x", 0644) ||
            ::chmod((top + "/saves/locked").c_str(), 0555) != 0 ||
            ::chmod((top + "/saves").c_str(), 0500) != 0) {
            ::_exit(4);
        }
        const bool failed = static_cast<bool>(removeAll(top));
        ::_exit(failed ? 1 : pathExists(top) ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(pathExists(top));
}

TEST(FsUtil, AtomicWriteIntoMissingFolderLeavesNothing) {
    TempDir dir;
    Error err = writeFileAtomic(dir.path() + "/nope/f", "x", 0644);
    EXPECT_TRUE(err);
    EXPECT_FALSE(readFile(dir.path() + "/nope/f").ok());
}

// Pieces written at offsets land where they belong, past the end included, and leave the
// descriptor's own offset for the appending writes.
TEST(FsUtil, WritesAtOffsetsAndAppends) {
    TempDir dir;
    const std::string path = dir.path() + "/f";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(writeAll(fd, "abcdef", 6, path));
    EXPECT_FALSE(writeAllAt(fd, 2, "XY", 2, path));
    EXPECT_FALSE(writeAllAt(fd, 8, "Z", 1, path));
    EXPECT_FALSE(writeAll(fd, "g", 1, path));
    Error bad = writeAllAt(-1, 0, "x", 1, path);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad.message().rfind("write " + path + ": ", 0), 0u) << bad.message();
    ::close(fd);
    EXPECT_EQ(readFile(path).value(), std::string("abXYefg\0Z", 9));
}

TEST(ReadTrim, TrimsOrGivesEmpty) {
    TempDir dir;
    const struct {
        const char* content;
        const char* want;
    } cases[] = {
        {"v1.2.0\n", "v1.2.0"},
        {" \t v1.2.0 \r\n\v\f", "v1.2.0"},
        {"\xc2\xa0v2 beta\xe3\x80\x80\n", "v2 beta"},  // no-break and ideographic spaces
        {"\n\n", ""},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(writeFile(dir.path() + "/marker", c.content, 0644));
        EXPECT_EQ(readTrim(dir.path() + "/marker"), c.want) << c.content;
    }
    EXPECT_EQ(readTrim(dir.path() + "/missing"), "");
    EXPECT_EQ(readTrim(dir.path()), "");  // a folder cannot be read as a file
}

}  // namespace
}  // namespace ov
