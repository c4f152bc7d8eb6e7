// The player's folders moved whole during an update: back on any failure, and back at the next
// start after a crash, but never undone once the swap has put them in place.
#include "install/folder_moves.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/fsutil.h"
#include "core/log.h"
#include "install/tree_fixture.h"
#include "rootdir/root_names.h"
#include "test_support/file_probe.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::inodeOf;
using testing::LogCapture;
using testing::makeTree;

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

// The log's standard-output side goes to a file while it lives.
// Every path below dir with its kind ("/" after a folder, "@" after a link), links not followed.
void treeOf(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
    for (const std::string& name : testing::listFolder(rel.empty() ? dir : dir + "/" + rel)) {
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        ASSERT_EQ(::lstat((dir + "/" + child).c_str(), &st), 0) << child;
        if (S_ISLNK(st.st_mode)) {
            out->push_back(child + "@");
        } else if (S_ISDIR(st.st_mode)) {
            out->push_back(child + "/");
            treeOf(dir, child, out);
        } else {
            out->push_back(child);
        }
    }
}
std::vector<std::string> treeOf(const std::string& dir) {
    std::vector<std::string> out;
    treeOf(dir, "", &out);
    return out;
}

// The journal is a file in the player's folder, so it may hold anything. A record that is not
// what the launcher writes (a path that is absolute, climbs out with "..", runs through a
// symbolic link, or is empty) is ignored, with one log line: nothing outside the root moves,
// nothing is made there, and nothing comes in from there. The good records beside them still
// bring their folders back.
TEST(FolderMovesJournal, RecordsThatLeaveTheRootAreIgnoredAndGoodOnesStillRollBack) {
    struct Case {
        const char* name;
        std::string from, to;
    };
    TempDir dir;
    const std::string root = dir.path() + "/root";
    const std::string outside = dir.path() + "/outside";
    const Case cases[] = {
        {"absolute from", outside + "/taken/saves", "game/saves"},
        {"absolute to", "game/data", outside + "/data"},
        {"climbing from", "../outside/taken/saves", "game/saves"},
        {"climbing to", "game/data", "../outside/data"},
        {"climbing midway", "game/../../outside/taken", "game/saves"},
        {"link in from", "out-link/taken/saves", "game/saves"},
        {"link in to", "game/data", "out-link/data"},
        {"link as to", "game/data", "data-link"},
        {"dot element", "./game/../../outside/taken", "game/saves"},
        {"empty from", "", "game/saves"},
        {"empty to", "game/x", ""},
        {"empty both", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(removeAll(root));
        ASSERT_FALSE(removeAll(outside));
        makeTree(outside, {{"data/keep.txt"}});
        // An update that stopped after moving "mods" into its scratch tree; "saves" is in place.
        makeTree(root, {{"game/saves/slot1.sav"},
                        {".game.incoming-7/mods/map.dat"},
                        {"out-link -> ../outside"},
                        {"data-link -> ../outside/data"}});
        const std::vector<std::string> outsideBefore = treeOf(outside);
        const std::string records =
            c.from + '\0' + c.to + '\0' + "game/mods" + '\0' + ".game.incoming-7/mods" + '\0';
        ASSERT_FALSE(writeFile(root + "/" + kFolderMovesName, records, 0600));

        LogCapture log(dir.path() + "/log");
        const Error e = putBackFolderMoves(root);
        EXPECT_FALSE(e) << e.message();
        EXPECT_EQ(treeOf(outside), outsideBefore);
        EXPECT_EQ(treeOf(root),
                  (std::vector<std::string>{".game.incoming-7/", "data-link@", "game/",
                                            "game/mods/", "game/mods/map.dat", "game/saves/",
                                            "game/saves/slot1.sav", "out-link@"}));
        const std::string text = log.text();
        EXPECT_EQ(text.find("Ignored"), text.rfind("Ignored")) << text;
        EXPECT_NE(text.find("Ignored 1 entries of " + root + "/" + kFolderMovesName),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Put your folder " + root + "/game/mods back"), std::string::npos)
            << text;
    }
}

// The launcher never journals a move that the next start would not follow.
TEST(FolderMovesJournal, AMoveOutOfTheRootIsRefusedBeforeAnythingMoves) {
    TempDir dir;
    const std::string root = dir.path() + "/root";
    makeTree(root, {{"game/saves/slot1.sav"}});
    makeTree(dir.path() + "/outside", {{"keep.txt"}});
    FolderMoves moves(root);
    EXPECT_TRUE(moves.move(root + "/game/saves", dir.path() + "/outside/saves"));
    EXPECT_TRUE(moves.move(dir.path() + "/outside", root + "/game/outside"));
    EXPECT_TRUE(pathExists(root + "/game/saves/slot1.sav"));
    EXPECT_TRUE(pathExists(dir.path() + "/outside/keep.txt"));
    EXPECT_FALSE(pathExists(root + "/" + kFolderMovesName));
}

// The check before a download moves each candidate folder away and back: with a record, only
// folders with nothing of the release's in them; nothing is left changed.
TEST_F(FolderMovesTest, TheCheckBeforeADownloadLeavesEveryFolderWhereItWas) {
    makeTree(game(), {{"OrrinVale", 0755}, {"data/level1"}, {"data/mine/map"}, {"saves/a.sav"}});
    InstalledRecord record;
    for (const char* name : {"OrrinVale", "data/level1"}) record.add(name, std::string(64, 'a'));
    const ino_t mine = inodeOf(game() + "/data/mine");
    const InstalledRecord* const records[] = {&record, nullptr};
    for (const InstalledRecord* r : records) {
        ASSERT_FALSE(checkFoldersMovable(root(), game(), r));
        EXPECT_EQ(inodeOf(game() + "/data/mine"), mine);
        EXPECT_TRUE(pathExists(game() + "/saves/a.sav"));
        EXPECT_FALSE(pathExists(journal()));
    }
    EXPECT_EQ(testing::listFolder(root()), std::vector<std::string>{"game"});
}

}  // namespace
}  // namespace ov
