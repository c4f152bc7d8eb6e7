/*
 * Checks how files in the game folder are told apart as the game's or the player's, using a record
 * of the release's paths and digests. The ownership table asks records built in memory, the next
 * test saves, loads and damages one, and the last loads an older digest cache and lets
 * carryPlayerFiles act on it. Throughout, a record that could not be read must stay distinct from
 * one that merely lacks a path: the first knows nothing, the second marks the file as the
 * player's.
 */
#include "install/installed_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fsutil.h"
#include "install/game_files.h"
#include "install/player_files.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

const std::string kSha(64, 'a');

InstalledRecord gameRecord() {
    InstalledRecord r;
    // Only files are added. The folders data and data/sub are known solely as parents of these
    // paths.
    for (const char* name : {"OrrinVale", "data/level1", "data/sub/x.pak"}) r.add(name, kSha);
    return r;
}

TEST(InstalledRecordTest, OwnerOfEachPath) {
    const InstalledRecord record = gameRecord();
    const InstalledRecord empty;  // nothing read
    const struct {
        const InstalledRecord* record;
        const char* path;
        bool folder;
        Owner want;
    } cases[] = {
        {&record, "OrrinVale", false, Owner::Game},
        {&record, "data/level1", false, Owner::Game},
        {&record, "data/level1.bak", false, Owner::Player},
        {&record, "saves/slot1.sav", false, Owner::Player},
        {&record, "data", true, Owner::Shared},
        {&record, "data/sub", true, Owner::Shared},
        {&record, "saves", true, Owner::Player},
        // Names that only begin like the release's folders are not below them.
        {&record, "dat", true, Owner::Player},
        {&record, "data/su", true, Owner::Player},
        {&record, "data/level1", true, Owner::Player},
        {&empty, "OrrinVale", false, Owner::Unknown},
        {&empty, "saves", true, Owner::Unknown},
        {nullptr, "data/level1", false, Owner::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.folder ? "/" : "") +
                     (c.record == nullptr ? " (no record)" : ""));
        // "data/su" begins "data/sub/x.pak", but the next character is "b" and not "/", so it is
        // no parent folder. "data/level1" is recorded as a file, so a folder of that name is the
        // player's.
        EXPECT_EQ(ownerOf(c.record, c.path, c.folder), c.want);
    }
}

TEST(InstalledRecordTest, IsReadBackAsWrittenAndADamagedOneKnowsNothing) {
    TempDir t;
    // Nothing is ever written at old, so a damaged record has no older one to fall back on.
    const std::string path = t.path() + "/.game-record", old = t.path() + "/.game-files";
    InstalledRecord written = gameRecord();
    written.add("name with spaces/and more", std::string(64, 'b'));
    ASSERT_FALSE(written.save(path));
    const InstalledRecord read = InstalledRecord::load(path, old);
    ASSERT_TRUE(read.loaded());
    EXPECT_EQ(read.shipped("name with spaces/and more"), std::string(64, 'b'));
    EXPECT_EQ(read.shipped("data/sub/x.pak"), kSha);
    // In a loaded record, an empty digest means the path was not shipped.
    EXPECT_EQ(read.shipped("saves/slot1.sav"), "");

    std::string text = *readFile(path);
    // A cut end, foreign text and a malformed extra line each reject the whole record, even where
    // earlier lines are intact; a partial one would pass the game's files off as the player's.
    for (const std::string& damaged : std::vector<std::string>{
             text.substr(0, text.size() - 3), "something else\n", text + "short line\n"}) {
        ASSERT_FALSE(writeFile(path, damaged, 0644));
        EXPECT_FALSE(InstalledRecord::load(path, old).loaded()) << damaged;
    }
}

// A root folder from an older launcher has only the digest cache, which recorded the game's
// files: read in place of the missing record, it keeps the player's files theirs.
TEST(InstalledRecordTest, AnOlderLaunchersRecordStillProtectsThePlayersFiles) {
    TempDir t;
    const std::string game = t.path() + "/game", fresh = t.path() + "/fresh";
    ASSERT_FALSE(mkdirAll(game + "/data", 0755));
    ASSERT_FALSE(mkdirAll(game + "/saves", 0755));
    ASSERT_FALSE(mkdirAll(fresh, 0755));
    ASSERT_FALSE(writeFile(game + "/data/level1", "old level", 0644));
    ASSERT_FALSE(writeFile(game + "/data/my-map.dat", "the player's map", 0644));
    ASSERT_FALSE(writeFile(game + "/saves/slot1.sav", "the player's save", 0644));
    HashCache old;
    // my-map.dat lies in the same folder but is not recorded, so ownership has to be decided file
    // by file.
    old.put("data/level1", *stampOf(game + "/data/level1"), kSha);
    ASSERT_FALSE(old.save(t.path() + "/.game-files"));

    const InstalledRecord record =
        InstalledRecord::load(t.path() + "/.game-record", t.path() + "/.game-files");
    ASSERT_TRUE(record.loaded());
    Result<Carried> carried = carryPlayerFiles(
        game, fresh, {.record = &record, .movedDir = t.path() + "/player-files-moved/v2"});
    ASSERT_TRUE(carried) << carried.error().message();
    // fresh is empty, so no carried file meets another at its path, and the folder for moved files
    // is not even created.
    EXPECT_EQ(carried->moved, 0u);
    EXPECT_EQ(*readFile(fresh + "/data/my-map.dat"), "the player's map");
    EXPECT_EQ(*readFile(fresh + "/saves/slot1.sav"), "the player's save");
    // The old release's own file is not carried: the new release decides what is there.
    EXPECT_FALSE(pathExists(fresh + "/data/level1"));
    EXPECT_FALSE(pathExists(t.path() + "/player-files-moved"));
}

}  // namespace
}  // namespace ov
