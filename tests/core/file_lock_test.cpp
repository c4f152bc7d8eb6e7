// The advisory lock that keeps two launchers from changing one folder at the same time: who
// waits, when the lock goes, and that a started program never takes it along.
#include "core/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/fsutil.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace ov {
namespace {

// Waits (bounded) until cond holds.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 3000 && !cond(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

TEST(FileLock, FreeLockIsTakenAtOnceAndItsFileKept) {
    TempDir dir;
    const std::string path = dir.path() + "/.launcher.lock";
    int waits = 0;
    Result<FileLock> lock = FileLock::acquire(path, [&] { ++waits; });
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(waits, 0);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    lock->release();
    EXPECT_FALSE(lock->held());
    EXPECT_TRUE(pathExists(path)) << "a lock file must outlive its holder";
    ASSERT_FALSE(lock->reacquire());
    EXPECT_TRUE(lock->held());
    EXPECT_EQ(waits, 0);
}

// Two holders in one process exclude each other as two processes do.
TEST(FileLock, SecondHolderWaitsUntilTheFirstLetsGo) {
    TempDir dir;
    const std::string path = dir.path() + "/.launcher.lock";
    Result<FileLock> first = FileLock::acquire(path);
    ASSERT_TRUE(first);

    std::atomic<int> waits{0};
    std::atomic<bool> released{false}, tookItAfterRelease{false}, took{false};
    std::thread second([&] {
        Result<FileLock> lock = FileLock::acquire(path, [&] { ++waits; });
        tookItAfterRelease = released.load();
        took = lock.ok() && lock->held();
    });
    ASSERT_TRUE(eventually([&] { return waits.load() > 0; }));
    released = true;
    first->release();
    second.join();
    EXPECT_EQ(waits.load(), 1);
    EXPECT_TRUE(took.load());
    EXPECT_TRUE(tookItAfterRelease.load());
}

// Kept by the kernel on a descriptor: a holder that is killed lets it go with its life.
TEST(FileLock, KilledHolderLetsItGo) {
    TempDir dir;
    const std::string path = dir.path() + "/.launcher.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Result<FileLock> lock = FileLock::acquire(path);
        if (!lock) ::_exit(2);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child could not take the lock";
    ::close(ready[0]);

    int waits = 0;
    Result<FileLock> lock = FileLock::acquire(path, [&] {
        ++waits;
        ::kill(child, SIGKILL);
    });
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_EQ(waits, 1) << "the child's lock did not hold";
    EXPECT_TRUE(WIFSIGNALED(status));
}

// A program started while the lock is held (the game, a new launcher) does not keep it.
TEST(FileLock, StartedProgramDoesNotInheritIt) {
    TempDir dir;
    const std::string path = dir.path() + "/.launcher.lock";
    Result<FileLock> lock = FileLock::acquire(path);
    ASSERT_TRUE(lock);
    char prog[] = "/bin/sleep";
    char arg[] = "30";
    char* argv[] = {prog, arg, nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, prog, nullptr, nullptr, argv, environ), 0);

    lock->release();
    int waits = 0;
    Result<FileLock> again = FileLock::acquire(path, [&] {
        ++waits;
        ::kill(child, SIGKILL);  // the lock went along with the program; end the wait
    });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(waits, 0) << "the started program kept the lock";
}

// The lock file is opened without following links: a link could aim the lock (and its
// creation) anywhere.
TEST(FileLock, SymbolicLinkIsRefused) {
    TempDir dir;
    const std::string other = dir.path() + "/elsewhere";
    const std::string path = dir.path() + "/.launcher.lock";
    ASSERT_FALSE(writeFile(other, "someone else's", 0644));
    ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/missing").c_str(), (path + "2").c_str()), 0);
    for (const std::string& p : {path, path + "2"}) {
        Result<FileLock> lock = FileLock::acquire(p);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().message().rfind("open " + p + ": ", 0), 0u)
            << lock.error().message();
    }
    EXPECT_EQ(readFile(other).value(), "someone else's");
    EXPECT_FALSE(pathExists(dir.path() + "/missing"));
}

}  // namespace
}  // namespace ov
