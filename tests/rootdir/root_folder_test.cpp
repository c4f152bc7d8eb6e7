// The root folder's locks as launchers use them: who waits, what is said, what happens when one
// cannot be had, the game's lock and a game that inherits it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/strings.h"
#include "install/game_process.h"
#include "rootdir/game_lock.h"
#include "rootdir/root_lock.h"
#include "rootdir/root_names.h"
#include "selfupdate/selfupdate_fixture.h"

extern char** environ;

namespace ov::testing {
namespace {

class RootFolder : public SelfUpdateTest {
  protected:
    std::string lockPath() const { return joinPath(root_, ".launcher.lock"); }
};

TEST_F(RootFolder, WaitForAnotherLauncherIsSaidOnce) {
    LogCapture log;
    {
        Result<FileLock> free =
            lockRootFolder(root_, [](const std::string&) { ADD_FAILURE() << "waited"; });
        ASSERT_TRUE(free) << free.error().message();
        EXPECT_TRUE(free->held());
    }
    EXPECT_EQ(log.text(), "");

    Result<FileLock> other = FileLock::acquire(lockPath());
    ASSERT_TRUE(other);
    recordLockHolder(other->fd(), 4242);
    std::atomic<int> waits{0};
    std::atomic<bool> held{false};
    std::string holder;
    std::thread second([&] {
        Result<FileLock> lock = lockRootFolder(root_, [&](const std::string& h) {
            holder = h;
            ++waits;
        });
        held = lock && lock->held();
    });
    EXPECT_NE(waitForFile(log.path(), "waiting"), "");
    other->release();
    second.join();
    EXPECT_EQ(waits.load(), 1);
    EXPECT_TRUE(held.load());
    EXPECT_TRUE(hasPrefix(holder, "process 4242 since ")) << holder;
    EXPECT_EQ(log.text(),
              std::string(kWaitingForRoot) + "\nThe folder is held by " + holder + "\n");
}

// A lock that cannot be had is an error that says what to do, never a start without the lock.
TEST_F(RootFolder, LockThatCannotBeHadIsAnError) {
    ASSERT_FALSE(mkdirAll(lockPath(), 0755));
    Result<FileLock> lock = lockRootFolder(root_);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), "Cannot lock " + lockPath() +
                                          ": is a directory. Remove it or fix its permissions; "
                                          "the game was not updated.");
}

// The game's lock passes to the game with its descriptor and lasts exactly as long as the game:
// the launcher's own hold ends at the start, and the game's ends when it is killed.
TEST_F(RootFolder, GameInheritsItsLockUntilItEnds) {
    ASSERT_FALSE(mkdirAll(joinPath(root_, "game"), 0755));
    ASSERT_FALSE(writeFile(joinPath(root_, "game/OrrinVale"), "#!/bin/sh\nexec sleep 30\n", 0755));
    Result<GameLock> lock = GameLock::claim(root_);
    ASSERT_TRUE(lock) << lock.error().message();
    ASSERT_TRUE(lock->held());
    Result<GameLock> second = GameLock::claim(root_);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->held()) << "two holders of the game's lock";

    ASSERT_FALSE(runGame(root_, std::chrono::milliseconds(200), &*lock));
    EXPECT_FALSE(lock->held());
    const std::string note = readOr(joinPath(root_, ".game.lock"));
    ASSERT_TRUE(hasPrefix(note, "game pid ")) << note;
    const pid_t game = std::atoi(note.c_str() + 9);
    Result<GameLock> whileRunning = GameLock::claim(root_);
    ASSERT_TRUE(whileRunning);
    EXPECT_FALSE(whileRunning->held()) << "the game did not keep its lock";

    ASSERT_EQ(::kill(game, SIGKILL), 0);
    // The watch's thread reaps the game; the lock goes when the process does.
    bool freed = false;
    for (int i = 0; i < 500 && !freed; ++i) {
        Result<GameLock> after = GameLock::claim(root_);
        ASSERT_TRUE(after);
        freed = after->held();
        if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(freed) << "a killed game's lock stayed";
}

// A process started for a case; ended (and reaped) when the case is done.
struct Child {
    pid_t pid = -1;
    explicit Child(const std::string& program) {
        const char* argv[] = {program.c_str(), "60", nullptr};
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                          environ) != 0)
            pid = -1;
    }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Child() { end(); }
};

// The game's lock counts as held by a game for as long as the game it names runs, also when
// the game (or a wrapper script around it) closed the descriptor that carried the lock. A pid
// that now belongs to another program, or to a process that has ended, does not count.
TEST_F(RootFolder, GameThatLetGoOfItsLockStillCountsWhileItRuns) {
    const std::string gameDir = joinPath(root_, "game");
    ASSERT_FALSE(mkdirAll(joinPath(gameDir, "bin"), 0755));
    Result<std::string> sleeper = readFile("/bin/sleep");
    ASSERT_TRUE(sleeper);
    const std::string inGame = joinPath(gameDir, "bin/orrin-worker");
    ASSERT_FALSE(writeFile(inGame, *sleeper, 0755));
    const std::string lockFile = joinPath(root_, ".game.lock");
    // How the note names the child: as the launcher records a game it started, or by hand.
    enum class Note { Recorded, PidOnly, WrongStart };
    const struct {
        const char* name;
        std::string program;
        Note note;
        bool endFirst;  // the child has ended (killed, and reaped unless zombie) before the check
        bool reap;
        bool running;
    } cases[] = {
        {"a program of the game folder", inGame, Note::PidOnly, false, true, true},
        {"the process started, running elsewhere (a wrapper's shell)", "/bin/sleep", Note::Recorded,
         false, true, true},
        {"a pid now another program's", "/bin/sleep", Note::WrongStart, false, true, false},
        {"a pid now another program's, with no start time", "/bin/sleep", Note::PidOnly, false,
         true, false},
        {"a game that ended", inGame, Note::Recorded, true, true, false},
        {"a game that ended, not yet reaped", inGame, Note::Recorded, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(c.program);
        ASSERT_GT(child.pid, 0);
        if (c.note == Note::Recorded) {
            Result<GameLock> starter = GameLock::claim(root_);
            ASSERT_TRUE(starter && starter->held());
            starter->recordGame(child.pid);
        } else {
            const std::string note = "game pid " + std::to_string(child.pid) +
                                     " since 2026-01-02 03:04:05 UTC\n" +
                                     (c.note == Note::WrongStart ? "started 1\n" : "");
            ASSERT_FALSE(writeFile(lockFile, note, 0644));
        }
        if (c.endFirst) {
            ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
            if (c.reap) {
                child.end();
            } else {
                siginfo_t info{};
                ASSERT_EQ(::waitid(P_PID, child.pid, &info, WEXITED | WNOWAIT), 0);
            }
        }
        Result<GameLock> lock = GameLock::claim(root_);
        ASSERT_TRUE(lock) << lock.error().message();
        EXPECT_EQ(lock->held(), !c.running);
        if (!c.running) continue;
        EXPECT_EQ(lock->busyText(), kGameAlreadyRunning);
        // The game that ends lets go of its folder.
        child.end();
        Result<GameLock> after = GameLock::claim(root_);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->held());
    }
}

TEST_F(RootFolder, LinkInPlaceOfTheLockFileIsReplacedByAPlainFile) {
    const std::string elsewhere = joinPath(tmp_.path(), "elsewhere");
    ASSERT_FALSE(writeFile(elsewhere, "someone else's", 0644));
    ASSERT_EQ(::symlink(elsewhere.c_str(), lockPath().c_str()), 0);
    LogCapture log;
    Result<FileLock> lock = lockRootFolder(root_);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(log.text(),
              "Removed the symbolic link " + lockPath() + ": the lock is kept in a plain file\n");
    EXPECT_EQ(readOr(elsewhere), "someone else's");
    struct stat st;
    ASSERT_EQ(::lstat(lockPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace ov::testing
