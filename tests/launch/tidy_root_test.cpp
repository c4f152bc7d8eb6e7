// The start-up clean-up that runs under the root folder's lock.
#include "launch/tidy_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rootdir/root_names.h"
#include "selfupdate/selfupdate_fixture.h"

namespace ov::testing {
namespace {

class TidyRoot : public SelfUpdateTest {
  protected:
    launcherEnv env() const {
        launcherEnv e;
        e.exe = exe_;
        e.root = root_;
        return e;
    }
};

// What a crash or a killed launcher leaves: a game moved aside by a swap cut in half comes back,
// scratch folders go, and links where the launcher's folders belong are removed, never followed.
TEST_F(TidyRoot, StartUpCleanUpPutsTheGameBackAndRemovesLeftovers) {
    const std::string outside = joinPath(tmp_.path(), "outside");
    ASSERT_FALSE(mkdirAll(outside, 0755));
    ASSERT_FALSE(writeFile(joinPath(outside, "keep"), "not the launcher's", 0644));

    ASSERT_FALSE(mkdirAll(joinPath(root_, ".game.previous-41"), 0755));
    ASSERT_FALSE(writeFile(joinPath(root_, ".game.previous-41/OrrinVale"), "game", 0755));
    ASSERT_FALSE(mkdirAll(joinPath(root_, ".game.incoming-42/data"), 0755));
    ASSERT_FALSE(mkdirAll(joinPath(root_, "..launcher-next.incoming-43"), 0755));
    ASSERT_EQ(::symlink(outside.c_str(), joinPath(root_, ".launcher-next").c_str()), 0);
    ASSERT_FALSE(writeFile(joinPath(root_, "launcher.log"), "kept\n", 0644));
    LogCapture log;
    tidyRootFolder(env());

    EXPECT_EQ(listFolder(root_),
              (std::vector<std::string>{"game", "launcher.log", "orrin-vale-launcher"}));
    EXPECT_EQ(readOr(joinPath(root_, "game/OrrinVale")), "game");
    EXPECT_EQ(listFolder(outside), std::vector<std::string>{"keep"});
    for (const std::string& line :
         {"Put " + root_ + "/.game.previous-41 back as " + root_ +
              "/game: an earlier update stopped half-way through its swap\n",
          "Removed the symbolic link " + root_ + "/.launcher-next: only a real folder is used " +
              "there; what it pointed to is untouched\n"}) {
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }

    // An update cut off after it had moved the player's saves into its new tree: they come back
    // before that tree is removed.
    ASSERT_FALSE(mkdirAll(joinPath(root_, ".game.incoming-44/saves"), 0700));
    ASSERT_FALSE(writeFile(joinPath(root_, ".game.incoming-44/saves/slot1.sav"), "mine", 0600));
    ASSERT_FALSE(writeFile(joinPath(root_, kFolderMovesName),
                           std::string("game/saves") + '\0' + ".game.incoming-44/saves" + '\0',
                           0600));
    tidyRootFolder(env());
    EXPECT_EQ(readOr(joinPath(root_, "game/saves/slot1.sav")), "mine");
    EXPECT_EQ(listFolder(root_),
              (std::vector<std::string>{"game", "launcher.log", "orrin-vale-launcher"}));
    EXPECT_NE(log.text().find("Put your folder " + root_ +
                              "/game/saves back after an update that did not finish\n"),
              std::string::npos)
        << log.text();

    // A real leftover unpacking folder goes whole.
    ASSERT_FALSE(mkdirAll(joinPath(root_, ".launcher-next/bin"), 0755));
    ASSERT_FALSE(writeFile(joinPath(root_, ".launcher-next/bin/orrin-vale-launcher"), "x", 0755));
    tidyRootFolder(env());
    EXPECT_EQ(listFolder(root_),
              (std::vector<std::string>{"game", "launcher.log", "orrin-vale-launcher"}));
}

}  // namespace
}  // namespace ov::testing
