// The root folder's lock as launchers use it (who waits, what is said, what happens when it
// cannot be had) and the start-up clean-up that runs under it.
#include "selfupdate/root_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "selfupdate_fixture.h"

namespace ov::testing {
namespace {

// Both helpers build on root_ and exe_, which SetUp fills, so they give usable values only inside
// a test body.
class RootFolder : public SelfUpdateTest {
  protected:
    std::string lockPath() const { return joinPath(root_, ".launcher.lock"); }
    launcherEnv env() const {
        launcherEnv e;
        e.exe = exe_;
        e.root = root_;
        return e;
    }
};

TEST_F(RootFolder, WaitForAnotherLauncherIsSaidOnce) {
    LogCapture log;
    {
        // The callback runs when a launcher has to wait, so with nobody holding the lock a single
        // call fails the test. The inner scope drops this lock before the same file is locked
        // again below.
        FileLock free = lockRootFolder(root_, [] { ADD_FAILURE() << "waited for a free lock"; });
        EXPECT_TRUE(free.held());
    }
    EXPECT_EQ(log.text(), "");

    Result<FileLock> other = FileLock::acquire(lockPath());
    ASSERT_TRUE(other);
    std::atomic<int> waits{0};
    std::atomic<bool> held{false};
    std::thread second([&] {
        FileLock lock = lockRootFolder(root_, [&] { ++waits; });
        held = lock.held();
    });
    // The lock is released only after the waiting line has reached the log. Released earlier, it
    // could be free by the time the second thread tries it, and waits would stay 0.
    EXPECT_NE(waitForFile(log.path(), "waiting"), "");
    other->release();
    second.join();
    EXPECT_EQ(waits.load(), 1);
    EXPECT_TRUE(held.load());
    EXPECT_EQ(log.text(), std::string(kWaitingForRoot) + "\n");
}

TEST_F(RootFolder, LockThatCannotBeHadIsLoggedAndTheStartGoesOn) {
    // A folder at the lock's path makes the open fail for every user, root included, which
    // removing permission bits would not. mkdirAll and writeFile yield something true on failure,
    // so ASSERT_FALSE here demands success.
    ASSERT_FALSE(mkdirAll(lockPath(), 0755));
    LogCapture log;
    FileLock lock = lockRootFolder(root_);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(log.text(), "Could not lock the launcher folder (open " + lockPath() +
                              ": is a directory); going on without the lock\n");
}

TEST_F(RootFolder, LinkInPlaceOfTheLockFileIsReplacedByAPlainFile) {
    const std::string elsewhere = joinPath(tmp_.path(), "elsewhere");
    ASSERT_FALSE(writeFile(elsewhere, "someone else's", 0644));
    ASSERT_EQ(::symlink(elsewhere.c_str(), lockPath().c_str()), 0);
    LogCapture log;
    FileLock lock = lockRootFolder(root_);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(log.text(),
              "Removed the symbolic link " + lockPath() + ": the lock is kept in a plain file\n");
    EXPECT_EQ(readOr(elsewhere), "someone else's");
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link that was still there and report
    // the regular file it points to, so the check below would pass wrongly.
    ASSERT_EQ(::lstat(lockPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// What a crash or a killed launcher leaves: a game moved aside by a swap cut in half comes back,
// scratch folders go, and links where the launcher's folders belong are removed, never followed.
TEST_F(RootFolder, StartUpCleanUpPutsTheGameBackAndRemovesLeftovers) {
    const std::string outside = joinPath(tmp_.path(), "outside");
    ASSERT_FALSE(mkdirAll(outside, 0755));
    ASSERT_FALSE(writeFile(joinPath(outside, "keep"), "not the launcher's", 0644));

    ASSERT_FALSE(mkdirAll(joinPath(root_, ".game.previous-41"), 0755));
    // No game folder exists in the root at this point, so this moved-aside copy is the sole one
    // and losing it would lose the game.
    ASSERT_FALSE(writeFile(joinPath(root_, ".game.previous-41/OrrinVale"), "game", 0755));
    ASSERT_FALSE(mkdirAll(joinPath(root_, ".game.incoming-42/data"), 0755));
    // The two dots follow from the naming pattern: a dot, the target's name, then .incoming- and a
    // number. For game that gives .game.incoming-42, for .launcher-next it gives
    // ..launcher-next.incoming-43.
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

    // A real leftover unpacking folder goes whole.
    ASSERT_FALSE(mkdirAll(joinPath(root_, ".launcher-next/bin"), 0755));
    ASSERT_FALSE(writeFile(joinPath(root_, ".launcher-next/bin/orrin-vale-launcher"), "x", 0755));
    // The first run removed the link, so the same name could now be made as a real folder. This
    // run must also leave the game it put back where it is.
    tidyRootFolder(env());
    EXPECT_EQ(listFolder(root_),
              (std::vector<std::string>{"game", "launcher.log", "orrin-vale-launcher"}));
}

}  // namespace
}  // namespace ov::testing
