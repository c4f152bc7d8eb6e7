#include "install/locate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/fsutil.h"
#include "install/tree_fixture.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::makeTree;
using testing::TreeItem;

struct SearchCase {
    const char* label;
    const char* os;
    std::vector<TreeItem> tree;
    std::string want;  // relative to the folder; "" for no match
};
// Test names carry the label; without this gtest would print the raw bytes (pointers included).
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }

class GameSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(GameSearch, FindsExpectedExecutable) {
    const SearchCase& c = GetParam();
    TempDir dir;
    const std::string root = dir.path() + "/game";
    makeTree(root, c.tree);
    const std::string want = c.want.empty() ? "" : root + "/" + c.want;
    EXPECT_EQ(findGameBinaryFor(root, c.os), want);
}

// A manifest's files are judged before they are unpacked (which of them is the game's
// executable): the entry chosen must be the file the folder search would find once unpacked, in
// any entry order.
TEST_P(GameSearch, ArchiveEntryIsWhatTheFolderSearchFinds) {
    const SearchCase& c = GetParam();
    std::vector<EntryTarget> targets;
    for (const TreeItem& it : c.tree) {
        if (it.path.find(" -> ") != std::string::npos) GTEST_SKIP() << "archives hold no links";
        const bool dir = !it.path.empty() && it.path.back() == '/';
        targets.push_back({.path = dir ? it.path.substr(0, it.path.size() - 1) : it.path,
                           .dir = dir,
                           .perm = dir ? mode_t(0755) : it.perm});
    }
    // A passed-over entry is no candidate, whatever its name.
    targets.push_back({.skip = true, .path = "OrrinVale.x86_64", .perm = 0755});
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "entries reversed" : "entries in order");
        if (reversed) std::reverse(targets.begin(), targets.end());
        const std::optional<size_t> i = findGameEntryFor(targets, c.os, 022);
        EXPECT_EQ(i ? targets[*i].path : "", c.want);
    }
}

const SearchCase kSearchCases[] = {
    // darwin: the bundle's executable by walk, nested helpers first in byte order, then the
    // fallback.
    {"darwin_bundle",
     "darwin",
     {{"OrrinVale.app/Contents/MacOS/OrrinVale", 0755}, {"OrrinVale.app/Contents/Info.plist"}},
     "OrrinVale.app/Contents/MacOS/OrrinVale"},
    {"darwin_not_executable_falls_back",
     "darwin",
     {{"OrrinVale.app/Contents/MacOS/OrrinVale", 0644}},
     "OrrinVale.app/Contents/MacOS/OrrinVale"},
    {"darwin_nested_helper_first",
     "darwin",
     {{"OrrinVale.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper", 0755},
      {"OrrinVale.app/Contents/MacOS/OrrinVale", 0755}},
     "OrrinVale.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper"},
    {"darwin_bundle_one_level_down",
     "darwin",
     {{"Build/OrrinVale.app/Contents/MacOS/OrrinVale", 0644}, {"Build/readme"}},
     "Build/OrrinVale.app/Contents/MacOS/OrrinVale"},
    {"darwin_top_level_bundle_before_subfolders",
     "darwin",
     {{"A/A.app/Contents/MacOS/a", 0644}, {"B.app/Contents/MacOS/b", 0644}},
     "B.app/Contents/MacOS/b"},
    {"darwin_fallback_takes_first_entry_of_any_kind",
     "darwin",
     {{"X.app/Contents/MacOS/a-folder/"}, {"X.app/Contents/MacOS/b", 0644}},
     "X.app/Contents/MacOS/a-folder"},
    {"darwin_executable_outside_bundle_ignored", "darwin", {{"bin/OrrinVale", 0755}}, ""},
    {"darwin_bundle_without_macos_folder", "darwin", {{"X.app/Contents/Resources/icon"}}, ""},
    {"darwin_empty", "darwin", {}, ""},
    // windows: named candidates first, then any .exe that is neither console nor launcher.
    {"windows_named_wins", "windows", {{"Game.exe"}, {"orrin-vale.exe"}}, "orrin-vale.exe"},
    {"windows_named_order", "windows", {{"orrin-vale.exe"}, {"ORRIN VALE.exe"}}, "ORRIN VALE.exe"},
    {"windows_console_and_launcher_skipped",
     "windows",
     {{"OrrinVale Console.exe"}, {"Launcher.exe"}},
     ""},
    {"windows_case_insensitive_search",
     "windows",
     {{"a-readme.txt"}, {"bin/Game.EXE"}},
     "bin/Game.EXE"},
    {"windows_named_folder_is_no_candidate", "windows", {{"OrrinVale.exe/"}, {"z.exe"}}, "z.exe"},
    {"windows_folder_link_not_followed",
     "windows",
     {{"../outside/Game.exe"}, {"sub -> ../outside"}},
     ""},
    {"windows_link_examined_as_itself",
     "windows",
     {{"../outside/Game.txt"}, {"Game.exe -> ../outside/Game.txt"}},
     "Game.exe"},
    // linux: named candidates need no execute bit; the walk wants one.
    {"linux_named_not_executable", "linux", {{"OrrinVale", 0644}, {"a/game", 0755}}, "OrrinVale"},
    {"linux_named_order",
     "linux",
     {{"orrin-vale", 0755}, {"OrrinVale.x86_64", 0644}},
     "OrrinVale.x86_64"},
    {"linux_launcher_zip_only", "linux", {{"orrin-vale-launcher.zip", 0755}}, ""},
    {"linux_skips_launcher_and_plain_files",
     "linux",
     {{"a-Launcher", 0755}, {"data.txt", 0644}, {"bin/game", 0755}},
     "bin/game"},
    {"linux_upper_case_sorts_first", "linux", {{"a/y", 0755}, {"B/x", 0755}}, "B/x"},
    {"linux_any_execute_bit", "linux", {{"g", 0610}}, "g"},
    {"linux_zip_suffix_any_case", "linux", {{"Game.ZIP", 0755}}, ""},
    // Other systems: only the search, which matches nothing.
    {"other_system", "plan9", {{"OrrinVale.x86_64", 0755}, {"OrrinVale.exe", 0755}}, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, GameSearch, ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(GameSearchEdges, MissingFolderFindsNothing) {
    TempDir dir;
    for (const char* os : {"darwin", "windows", "linux"}) {
        EXPECT_EQ(findGameBinaryFor(dir.path() + "/absent", os), "") << os;
    }
}

TEST(GameSearchEdges, UnreadableFolderIsPassedOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    makeTree(dir.path(), {{"a/game", 0755}, {"b/game", 0755}});
    ASSERT_EQ(::chmod((dir.path() + "/a").c_str(), 0), 0);
    EXPECT_EQ(findGameBinaryFor(dir.path(), "linux"), dir.path() + "/b/game");
    ASSERT_EQ(::chmod((dir.path() + "/a").c_str(), 0755), 0);
}

TEST(GameSearchEdges, InstalledFollowsTheDiskWithoutCaching) {
    TempDir dir;
    const std::string root = dir.path() + "/game";
    ASSERT_FALSE(mkdirAll(root, 0755));
    EXPECT_FALSE(gameLooksInstalled(root));
    makeTree(root, {{"orrin-vale", 0755}});
    EXPECT_TRUE(gameLooksInstalled(root));
    EXPECT_EQ(findGameBinary(root), root + "/orrin-vale");
    ASSERT_EQ(::unlink((root + "/orrin-vale").c_str()), 0);
    EXPECT_FALSE(gameLooksInstalled(root));
}

struct LauncherCase {
    const char* label;
    std::vector<TreeItem> tree;
    std::string want;
};
void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.label; }

class LauncherSearch : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherSearch, FindsExpectedExecutable) {
    const LauncherCase& c = GetParam();
    TempDir dir;
    makeTree(dir.path(), c.tree);
    EXPECT_EQ(findLauncherBinary(dir.path()), c.want.empty() ? "" : dir.path() + "/" + c.want);
}

// The self-update takes one entry out of the archive instead of unpacking it and searching the
// folder: the entry chosen must be the file the folder search would find, for the same tree in
// the archive's (unordered) entry order.
TEST_P(LauncherSearch, ArchiveEntryIsWhatTheFolderSearchFinds) {
    const LauncherCase& c = GetParam();
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "entries reversed" : "entries in order");
        std::vector<EntryTarget> targets;
        for (const TreeItem& it : c.tree) {
            const bool dir = !it.path.empty() && it.path.back() == '/';
            targets.push_back({.path = dir ? it.path.substr(0, it.path.size() - 1) : it.path,
                               .dir = dir,
                               .perm = dir ? mode_t(0755) : it.perm});
        }
        if (reversed) std::reverse(targets.begin(), targets.end());
        const std::optional<size_t> i = findLauncherEntry(targets, 022);
        EXPECT_EQ(i ? targets[*i].path : "", c.want);
    }
}

const LauncherCase kLauncherCases[] = {
    {"name_before_execute_bit",
     {{"Orrin-Vale-Launcher", 0644}, {"Tool", 0755}},
     "Orrin-Vale-Launcher"},
    {"archive_name_excluded",
     {{"orrin-vale-launcher-macos-amd64.zip", 0644}, {"tool", 0755}},
     "tool"},
    {"name_found_deep_before_shallow_executable",
     {{"a", 0755}, {"x/orrin-vale-launcher-linux"}},
     "x/orrin-vale-launcher-linux"},
    {"folder_with_launcher_name_skipped", {{"orrin-vale-launcher/"}, {"z", 0700}}, "z"},
    // Depth first by name: "a" and all below it come before "a-b", although "a-b/" sorts first
    // as a whole path.
    {"folder_contents_before_longer_sibling", {{"a-b/tool", 0755}, {"a/tool", 0755}}, "a/tool"},
    {"nothing", {{"readme.txt", 0644}}, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, LauncherSearch, ::testing::ValuesIn(kLauncherCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ov
