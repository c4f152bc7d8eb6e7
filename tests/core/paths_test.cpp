/*
 * Compares the path helpers with exact expected strings, purely as text: no file is made and the
 * names need not exist.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(CleanPath, Table) {
    // A ".." takes away the part before it. With nothing left to take, a relative path keeps it
    // ("a/../../evil" gives "../evil") and an absolute one drops it at the root.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "."},
        {"/", "/"},
        {"a/./b//c", "a/b/c"},
        {"/abs/file", "/abs/file"},
        {"a/../../evil", "../evil"},
        {"/../x", "/x"},
        {"./orrin-vale-launcher", "orrin-vale-launcher"},
        {"/Users/player/Games/./orrin", "/Users/player/Games/orrin"},
        {"a/b/..", "a"},
        {"..", ".."},
        {"../../a", "../../a"},
        {"a/", "a"},
        {"..data", "..data"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(JoinDirBase, Table) {
    EXPECT_EQ(joinPath("/root", "game"), "/root/game");
    // An absolute second part still lands under the base, but ".." can climb out of it, as the
    // next line shows.
    EXPECT_EQ(joinPath("/base", "/etc/hosts"), "/base/etc/hosts");
    EXPECT_EQ(joinPath("/base/", "../x"), "/x");
    EXPECT_EQ(dirName("/a/b/c"), "/a/b");
    EXPECT_EQ(dirName("/c"), "/");
    EXPECT_EQ(dirName("c"), ".");
    EXPECT_EQ(baseName("/a/b/c"), "c");
    EXPECT_EQ(baseName("/a/b/"), "b");
    EXPECT_EQ(baseName("/"), "/");
}

}  // namespace
}  // namespace ov
