#include "install/player_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/fsutil.h"
#include "install/tree_fixture.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::inodeOf;
using testing::makeTree;

// Every path below root, folders with a trailing "/", links followed by " -> target".
void listAll(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    DIR* d = ::opendir((rel.empty() ? root : root + "/" + rel).c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        ASSERT_EQ(::lstat((root + "/" + child).c_str(), &st), 0);
        if (S_ISDIR(st.st_mode)) {
            out.push_back(child + "/");
            listAll(root, child, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            ASSERT_GT(::readlink((root + "/" + child).c_str(), target, sizeof target - 1), 0);
            out.push_back(child + " -> " + target);
        } else {
            out.push_back(child);
        }
    }
    ::closedir(d);
}
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    listAll(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

class PlayerFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old release: its files are in the record. Then what the player added.
        makeTree(installed(), {{"OrrinVale", 0755},
                               {"data/level1"},
                               {"data/retired/old.dat"},
                               {".version"},
                               {"saves/slot1.sav", 0600},
                               {"settings.ini"},
                               {"data/my-map.dat"},
                               {"mods/"},
                               {"data/extra.pak"},
                               {"shortcut -> OrrinVale"}});
        for (const char* name : {"OrrinVale", "data/level1", "data/retired/old.dat"}) {
            record.add(name, std::string(64, 'a'));
        }
        // The new release, unpacked; it brings a file where the player had one.
        makeTree(fresh(), {{"OrrinVale", 0755}, {"data/level1"}, {"data/extra.pak"}});
        ASSERT_FALSE(writeFile(fresh() + "/data/extra.pak", "the release's", 0644));
    }
    std::string installed() const { return dir.path() + "/game"; }
    std::string fresh() const { return dir.path() + "/.game.incoming-1"; }
    std::string moved() const { return dir.path() + "/player-files-moved/v2"; }
    CarryOptions withRecord() const { return {.record = &record, .movedDir = moved()}; }

    TempDir dir;
    InstalledRecord record;
};

TEST_F(PlayerFilesTest, OnlyThePlayersOwnFilesComeAlongAsLinks) {
    const ino_t save = inodeOf(installed() + "/saves/slot1.sav");
    const ino_t mine = inodeOf(installed() + "/data/extra.pak");
    Result<Carried> carried = carryPlayerFiles(installed(), fresh(), withRecord());
    ASSERT_TRUE(carried.ok()) << carried.error().message();
    EXPECT_EQ(carried->kept, 4u);  // slot1.sav, settings.ini, my-map.dat, the link
    EXPECT_EQ(tree(fresh()),
              (std::vector<std::string>{"OrrinVale", "data/", "data/extra.pak", "data/level1",
                                        "data/my-map.dat", "mods/", "saves/", "saves/slot1.sav",
                                        "settings.ini", "shortcut -> OrrinVale"}));
    EXPECT_EQ(inodeOf(fresh() + "/saves/slot1.sav"), save);
    EXPECT_EQ(*readFile(fresh() + "/data/extra.pak"), "the release's");
    // The player's file of that name is set aside, not lost.
    EXPECT_EQ(carried->moved, 1u);
    EXPECT_EQ(tree(moved()), (std::vector<std::string>{"data/", "data/extra.pak"}));
    EXPECT_EQ(inodeOf(moved() + "/data/extra.pak"), mine);
}

// Without a record nothing says which files the old release had. A repair of the same release
// keeps all that the new tree lacks; an update leaves exactly the new release and sets the rest
// aside.
TEST_F(PlayerFilesTest, WithoutARecordUnknownFilesAreKeptByARepairAndSetAsideByAnUpdate) {
    for (const bool repair : {true, false}) {
        SCOPED_TRACE(repair ? "repair" : "update");
        ASSERT_FALSE(removeAll(fresh()));
        ASSERT_FALSE(removeAll(moved()));
        makeTree(fresh(), {{"OrrinVale", 0755}, {"data/level1"}, {"data/extra.pak"}});
        const std::vector<std::string> release = tree(fresh());
        Result<Carried> carried = carryPlayerFiles(
            installed(), fresh(), {.record = nullptr, .keepUnknown = repair, .movedDir = moved()});
        ASSERT_TRUE(carried.ok()) << carried.error().message();
        EXPECT_FALSE(pathExists(fresh() + "/.version"));
        if (repair) {
            EXPECT_EQ(carried->kept, 5u);
            EXPECT_TRUE(pathExists(fresh() + "/data/retired/old.dat"));
            EXPECT_FALSE(pathExists(moved()));
            continue;
        }
        EXPECT_EQ(carried->kept, 0u);
        EXPECT_EQ(tree(fresh()), release);
        EXPECT_EQ(carried->moved, 5u);
        EXPECT_EQ(tree(moved()),
                  (std::vector<std::string>{
                      "data/", "data/my-map.dat", "data/retired/", "data/retired/old.dat", "mods/",
                      "saves/", "saves/slot1.sav", "settings.ini", "shortcut -> OrrinVale"}));
    }
}

// A player's folder where the release now puts a file goes aside whole, and a second one set
// aside under the same name does not overwrite the first.
TEST_F(PlayerFilesTest, AFolderInTheReleasesWayIsSetAsideWholeUnderAFreeName) {
    makeTree(installed(), {{"mods/forest/map.dat"}, {"mods/readme.txt"}});
    makeTree(moved(), {{"mods/older.txt"}});
    ASSERT_FALSE(writeFile(fresh() + "/mods", "the release's mods file", 0644));
    Result<Carried> carried = carryPlayerFiles(installed(), fresh(), withRecord());
    ASSERT_TRUE(carried.ok()) << carried.error().message();
    EXPECT_EQ(*readFile(fresh() + "/mods"), "the release's mods file");
    EXPECT_EQ(carried->moved, 3u);  // the two mods and data/extra.pak
    EXPECT_TRUE(pathExists(moved() + "/mods/older.txt"));
    EXPECT_TRUE(pathExists(moved() + "/mods (2)/forest/map.dat"));
    EXPECT_TRUE(pathExists(moved() + "/mods (2)/readme.txt"));
}

// With moves, a folder that is wholly the player's goes into the new tree whole, by rename, and so
// does one set aside: the folders themselves arrive (same inodes), so nothing inside was read.
TEST_F(PlayerFilesTest, ThePlayersOwnFoldersMoveWholeAndComeBackIfTheUpdateStops) {
    makeTree(installed(), {{"crash/dump.bin", 0600}});
    ASSERT_FALSE(writeFile(fresh() + "/crash", "the release's crash handler", 0755));
    const ino_t saves = inodeOf(installed() + "/saves");
    const ino_t mods = inodeOf(installed() + "/mods");
    const ino_t crash = inodeOf(installed() + "/crash");
    {
        FolderMoves moves(dir.path());
        CarryOptions carry = withRecord();
        carry.moves = &moves;
        Result<Carried> carried = carryPlayerFiles(installed(), fresh(), carry);
        ASSERT_TRUE(carried.ok()) << carried.error().message();
        EXPECT_EQ(carried->kept, 5u);   // saves/, mods/, settings.ini, my-map.dat, the link
        EXPECT_EQ(carried->moved, 2u);  // data/extra.pak, crash/
        EXPECT_EQ(inodeOf(fresh() + "/saves"), saves);
        EXPECT_EQ(inodeOf(fresh() + "/mods"), mods);
        EXPECT_EQ(inodeOf(moved() + "/crash"), crash);
        EXPECT_FALSE(pathExists(fresh() + "/data/retired"));
        // The swap does not happen: everything goes back where it was.
        EXPECT_TRUE(moves.putBack());
    }
    EXPECT_EQ(inodeOf(installed() + "/saves"), saves);
    EXPECT_EQ(inodeOf(installed() + "/mods"), mods);
    EXPECT_EQ(inodeOf(installed() + "/crash"), crash);
    EXPECT_TRUE(pathExists(installed() + "/saves/slot1.sav"));
}

TEST(EditedFile, ThePlayersEditsWinAndTheReleasesNewVersionGoesBeside) {
    struct Case {
        const char* name;
        const char* installed;
        const char* shipped;
        const char* fresh;
        EditedFile want;
    } cases[] = {
        {"unedited, release changed it", "a", "a", "b", EditedFile::Install},
        {"already the new version", "b", "a", "b", EditedFile::Install},
        {"edited, release unchanged", "x", "a", "a", EditedFile::Keep},
        {"edited, release changed it", "x", "a", "b", EditedFile::KeepAndNew},
        {"no record, differs", "x", "", "b", EditedFile::KeepAndNew},
        {"no record, same", "b", "", "b", EditedFile::Install},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseForEdited(c.installed, c.shipped, c.fresh), c.want) << c.name;
    }
}

// A folder the player made read-only comes along with its bits, and the old tree it leaves can
// still be removed whole.
TEST_F(PlayerFilesTest, ReadOnlyFolderKeepsItsBitsAndCanBeRemoved) {
    makeTree(installed(), {{"locked/note.txt"}});
    ASSERT_EQ(::chmod((installed() + "/locked").c_str(), 0555), 0);
    Result<Carried> kept = carryPlayerFiles(installed(), fresh(), withRecord());
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    struct stat st;
    ASSERT_EQ(::stat((fresh() + "/locked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    EXPECT_TRUE(pathExists(fresh() + "/locked/note.txt"));
    EXPECT_FALSE(removeAll(installed()));
    EXPECT_FALSE(pathExists(installed()));
}

}  // namespace
}  // namespace ov
