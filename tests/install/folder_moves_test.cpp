// The player's folders moved whole during an update: back on any failure, and back at the next
// start after a crash, but never undone once the swap has put them in place.
#include "install/folder_moves.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/fsutil.h"
#include "install/tree_fixture.h"
#include "rootdir/root_names.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::makeTree;

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class FolderMovesTest : public ::testing::Test {
  protected:
    std::string root() const { return dir.path(); }
    std::string game() const { return dir.path() + "/game"; }
    std::string scratch() const { return dir.path() + "/.game.incoming-7"; }
    std::string journal() const { return dir.path() + "/" + kFolderMovesName; }
    TempDir dir;
};

TEST_F(FolderMovesTest, AnUpdateThatStopsPutsTheFoldersBackAndOneThatSwapsKeepsThem) {
    makeTree(game(), {{"saves/slot1.sav", 0600}, {"mods/forest/map.dat"}});
    makeTree(scratch(), {{"OrrinVale", 0755}});
    const ino_t saves = inodeOf(game() + "/saves");
    {
        FolderMoves moves(root());
        ASSERT_FALSE(moves.move(game() + "/saves", scratch() + "/saves"));
        ASSERT_FALSE(moves.move(game() + "/mods", scratch() + "/mods"));
        EXPECT_EQ(inodeOf(scratch() + "/saves"), saves);  // the folder itself, not a copy
        EXPECT_TRUE(pathExists(journal()));
        EXPECT_TRUE(moves.putBack());
    }
    EXPECT_EQ(inodeOf(game() + "/saves"), saves);
    EXPECT_EQ(*readFile(game() + "/mods/forest/map.dat"), "x");
    EXPECT_FALSE(pathExists(scratch() + "/saves"));
    EXPECT_FALSE(pathExists(journal()));

    // The destructor puts back what nobody accounted for; done() keeps the moves.
    {
        FolderMoves moves(root());
        ASSERT_FALSE(moves.move(game() + "/saves", scratch() + "/saves"));
    }
    EXPECT_EQ(inodeOf(game() + "/saves"), saves);
    {
        FolderMoves moves(root());
        ASSERT_FALSE(moves.move(game() + "/saves", scratch() + "/saves"));
        moves.done();
    }
    EXPECT_EQ(inodeOf(scratch() + "/saves"), saves);
    EXPECT_FALSE(pathExists(journal()));
}

// What a journal left by a crash leads to at the next start.
TEST_F(FolderMovesTest, TheNextStartUndoesOnlyMovesThatStillStand) {
    struct Case {
        const char* name;
        bool swapped;   // the update got as far as its swap
        bool cutShort;  // the crash cut the last record short
    } cases[] = {
        {"crash before the swap", false, false},
        {"crash after the swap", true, false},
        {"crash while writing the record", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(removeAll(game()));
        ASSERT_FALSE(removeAll(scratch()));
        std::string records = std::string("game/saves") + '\0' + ".game.incoming-7/saves" + '\0';
        if (c.cutShort) {
            makeTree(game(), {{"saves/slot1.sav"}});
            records += std::string("game/mods") + '\0' + ".game.inc";
        } else if (c.swapped) {
            makeTree(game(), {{"saves/slot1.sav"}, {"OrrinVale", 0755}});
            makeTree(scratch(), {{"OrrinVale", 0755}});
        } else {
            makeTree(game(), {{"OrrinVale", 0755}});
            makeTree(scratch(), {{"saves/slot1.sav"}});
        }
        ASSERT_FALSE(writeFile(journal(), records, 0600));
        ASSERT_FALSE(putBackFolderMoves(root()));
        EXPECT_EQ(*readFile(game() + "/saves/slot1.sav"), "x");
        EXPECT_FALSE(pathExists(scratch() + "/saves"));
        EXPECT_FALSE(pathExists(journal()));
    }
    // No journal: nothing to do.
    EXPECT_FALSE(putBackFolderMoves(root()));
}

// The check before a download moves each candidate folder away and back: with a record, only
// folders with nothing of the release's in them; nothing is left changed.
TEST_F(FolderMovesTest, TheCheckBeforeADownloadLeavesEveryFolderWhereItWas) {
    makeTree(game(), {{"OrrinVale", 0755}, {"data/level1"}, {"data/mine/map"}, {"saves/a.sav"}});
    HashCache record;
    for (const char* name : {"OrrinVale", "data/level1"}) {
        Result<FileStamp> st = stampOf(game() + "/" + name);
        ASSERT_TRUE(st.ok());
        record.put(name, *st, std::string(64, 'a'));
    }
    const ino_t mine = inodeOf(game() + "/data/mine");
    const HashCache* const records[] = {&record, nullptr};
    for (const HashCache* r : records) {
        ASSERT_FALSE(checkFoldersMovable(root(), game(), r));
        EXPECT_EQ(inodeOf(game() + "/data/mine"), mine);
        EXPECT_TRUE(pathExists(game() + "/saves/a.sav"));
        EXPECT_FALSE(pathExists(journal()));
    }
    EXPECT_EQ(testing::listFolder(root()), std::vector<std::string>{"game"});
}

}  // namespace
}  // namespace ov
