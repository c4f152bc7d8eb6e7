// The folder swap and the clean-up of what an interrupted swap leaves: the target always names a
// complete folder, and nothing is ever written, moved or removed through a symbolic link.
#include "install/dir_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>

#include "core/fsutil.h"
#include "core/log.h"
#include "test_support/file_probe.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::listFolder;
using testing::LogCapture;

// A failed read yields a marker text instead of dereferencing an error, so an assertion about a
// vanished file fails with a readable difference.
std::string contentOf(const std::string& path) {
    Result<std::string> r = readFile(path);
    return r ? *r : "<missing>";
}

// lstat examines the name itself, where stat would follow the link and describe its destination. A
// missing path counts as not a link.
bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The log's standard-output side goes to a file while it lives.
// Records the calls a swap makes, and fails the ones a test asks for.
struct Calls {
    // The swap receives plain function addresses, which carry no object, so the counters are
    // static and shared by all tests. Without reset() one test's counts and planned failures would
    // leak into the next.
    static inline int renames = 0;
    static inline int exchanges = 0;
    static inline int failingRename = 0;  // the n-th rename fails with EXDEV (0: none)
    static inline int exchangeErrno = 0;  // the exchange fails with this (0: the real one runs)
    static void reset() { renames = exchanges = failingRename = exchangeErrno = 0; }

    static int rename(const char* from, const char* to) {
        // The count rises before the comparison: failingRename = 1 hits the first call, and 0
        // never matches because the count is then at least 1.
        if (++renames == failingRename) {
            errno = EXDEV;
            return -1;
        }
        return ::rename(from, to);
    }
    static int exchange(const char* a, const char* b) {
        // Failed attempts are counted too, since the count rises before the planned error is
        // returned.
        ++exchanges;
        if (exchangeErrno != 0) {
            errno = exchangeErrno;
            return -1;
        }
        return exchangePaths(a, b);
    }
    static SwapCalls swap() { return {.exchange = &exchange, .rename = &rename}; }
};

class ReplaceDirTest : public ::testing::Test {
  protected:
    // Every test starts with "old" in the target and "new" in the scratch folder, so a plain
    // listing tells which tree ended up where.
    void SetUp() override {
        Calls::reset();
        target_ = root_.path() + "/game";
        // An Error is true when it holds a failure, a Result when it holds a value. Success is
        // therefore ASSERT_FALSE here but ASSERT_TRUE for makeScratchDir.
        ASSERT_FALSE(mkdirAll(target_, 0755));
        ASSERT_FALSE(writeFile(target_ + "/old", "old", 0644));
        Result<std::string> s = makeScratchDir(target_);
        ASSERT_TRUE(s) << s.error().message();
        fresh_ = *s;
        ASSERT_FALSE(writeFile(fresh_ + "/new", "new", 0644));
    }
    TempDir root_;
    std::string target_, fresh_;
};

TEST_F(ReplaceDirTest, ScratchFolderSitsBesideTheTarget) {
    EXPECT_TRUE(std::regex_match(fresh_, std::regex(".*/\\.game\\.incoming-[0-9]+"))) << fresh_;
    // The same parent folder matters because a rename cannot cross file systems.
    EXPECT_EQ(fresh_.substr(0, root_.path().size() + 1), root_.path() + "/");
}

// One exchange and no rename: there is no moment without a complete target.
TEST_F(ReplaceDirTest, SwapsInOneAtomicExchange) {
    ASSERT_FALSE(replaceDir(fresh_, target_, Calls::swap()));
    EXPECT_EQ(Calls::exchanges, 1);
    EXPECT_EQ(Calls::renames, 0) << "the file system here cannot exchange two folders";
    EXPECT_EQ(listFolder(target_), std::vector<std::string>{"new"});
    // After the exchange the old tree carries the scratch name. A root holding only "game" shows
    // that replaceDir also removed it.
    EXPECT_EQ(listFolder(root_.path()), std::vector<std::string>{"game"});
}

TEST_F(ReplaceDirTest, MissingTargetIsOneRename) {
    ASSERT_FALSE(removeAll(target_));
    ASSERT_FALSE(replaceDir(fresh_, target_, Calls::swap()));
    // With no target there is nothing to trade places with, so the exchange is not even tried.
    EXPECT_EQ(Calls::exchanges, 0);
    EXPECT_EQ(Calls::renames, 1);
    EXPECT_EQ(listFolder(target_), std::vector<std::string>{"new"});
}

// Where the system or the file system cannot exchange, two renames do the swap.
TEST_F(ReplaceDirTest, FallsBackToTwoRenamesOnlyWhereExchangeIsUnsupported) {
    // The first four errors say that the exchange is not available, so another method may work.
    // EPERM and EACCES are refusals, which must reach the caller with both folders unchanged.
    const struct {
        int err;
        bool fallback;
    } cases[] = {{EINVAL, true},     {ENOSYS, true}, {ENOTSUP, true},
                 {EOPNOTSUPP, true}, {EPERM, false}, {EACCES, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strerror(c.err)));
        // SetUp ran once for the whole loop, so each case rebuilds both folders. The fixture's own
        // scratch folder has to go as well, or the root listing below would show it next to
        // "game".
        ASSERT_FALSE(removeAll(fresh_));
        ASSERT_FALSE(removeAll(target_));
        ASSERT_FALSE(mkdirAll(target_, 0755));
        ASSERT_FALSE(writeFile(target_ + "/old", "old", 0644));
        Result<std::string> fresh = makeScratchDir(target_);
        ASSERT_TRUE(fresh);
        ASSERT_FALSE(writeFile(*fresh + "/new", "new", 0644));
        // reset() also clears exchangeErrno, so the planned error has to be set after it.
        Calls::reset();
        Calls::exchangeErrno = c.err;

        Error e = replaceDir(*fresh, target_, Calls::swap());
        if (c.fallback) {
            ASSERT_FALSE(e) << e.message();
            EXPECT_EQ(Calls::renames, 2);
            EXPECT_EQ(listFolder(target_), std::vector<std::string>{"new"});
            EXPECT_EQ(listFolder(root_.path()), std::vector<std::string>{"game"});
        } else {
            ASSERT_TRUE(e);
            // rfind with position 0 can match only at the very start, so a result of 0 means that
            // the message begins with this text.
            EXPECT_EQ(e.message().rfind("rename " + target_ + ": ", 0), 0u) << e.message();
            EXPECT_EQ(Calls::renames, 0);
            EXPECT_EQ(listFolder(target_), std::vector<std::string>{"old"});
            EXPECT_EQ(listFolder(*fresh), std::vector<std::string>{"new"});
            // A refused swap leaves the scratch folder in place. This one is not fresh_, so the
            // removal at the top of the loop would miss it.
            ASSERT_FALSE(removeAll(*fresh));
        }
    }
}

class TwoRenameSwap : public ReplaceDirTest {
  protected:
    // The base SetUp resets the planned failures, so the exchange error is set after it. EINVAL
    // then sends each swap in these tests down the two-rename path.
    void SetUp() override {
        ReplaceDirTest::SetUp();
        Calls::exchangeErrno = EINVAL;
    }
};

TEST_F(TwoRenameSwap, FailedMoveAsideLeavesEverything) {
    // The first rename moves the target aside. When it fails nothing has moved yet, so both
    // folders must still be under their own names.
    Calls::failingRename = 1;
    Error e = replaceDir(fresh_, target_, Calls::swap());
    ASSERT_TRUE(e);
    EXPECT_EQ(listFolder(target_), std::vector<std::string>{"old"});
    EXPECT_TRUE(isDirectory(fresh_));
}

TEST_F(TwoRenameSwap, FailedMoveInPutsTheOldOneBack) {
    Calls::failingRename = 2;
    Error e = replaceDir(fresh_, target_, Calls::swap());
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("rename " + fresh_), std::string::npos) << e.message();
    // Rename 1 moves the old folder aside, rename 2 fails to bring the new one in, and rename 3
    // puts the old one back. Only the call numbered 2 is made to fail, so the third really runs.
    EXPECT_EQ(Calls::renames, 3);
    EXPECT_EQ(listFolder(target_), std::vector<std::string>{"old"});
    EXPECT_TRUE(isDirectory(fresh_));
    std::vector<std::string> left = listFolder(root_.path());
    EXPECT_EQ(left.size(), 2u);  // the target and the scratch folder, nothing moved aside
}

TEST_F(TwoRenameSwap, BothRenamesFailingKeepsTheOldContentAsideForTheCleanUp) {
    // Calls::rename can fail a single call only. This one fails the second and everything after
    // it, so the attempt to put the old folder back fails too.
    struct FromSecond {
        static int rn(const char* from, const char* to) {
            if (++Calls::renames >= 2) {
                errno = EXDEV;
                return -1;
            }
            return ::rename(from, to);
        }
    };
    Error e =
        replaceDir(fresh_, target_, {.exchange = &Calls::exchange, .rename = &FromSecond::rn});
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("the previous content is kept in"), std::string::npos)
        << e.message();
    EXPECT_EQ(e.errnoValue(), EXDEV);
    // This is the one outcome here that leaves no target at all: the old content exists only under
    // its moved-aside name.
    EXPECT_FALSE(pathExists(target_));
    // The start-up clean-up puts it back.
    TempDir logDir;
    // The log lies in a folder of its own because the root listing below must show nothing but
    // "game".
    LogCapture log(logDir.path() + "/log");
    EXPECT_FALSE(cleanStaleScratch(target_));
    EXPECT_EQ(listFolder(target_), std::vector<std::string>{"old"});
    // The clean-up does two things here: it renames the old folder back and removes the scratch
    // folder that never got in.
    EXPECT_EQ(listFolder(root_.path()), std::vector<std::string>{"game"});
    EXPECT_NE(log.text().find(" back as " + target_ + ": an earlier update stopped half-way"),
              std::string::npos)
        << log.text();
}

TEST_F(ReplaceDirTest, RefusesUnnamedTargets) {
    // Neither "/" nor "." ends in a folder name from which a scratch name could be built. Both
    // lines expect failure: the first gets a Result without a value, the second an Error that is
    // set.
    EXPECT_FALSE(makeScratchDir("/"));
    EXPECT_TRUE(cleanStaleScratch("."));
}

// ---- the clean-up ----

class CleanStaleScratch : public ::testing::Test {
  protected:
    // The target is not created here, as its absence is what some tests are about. The outside
    // folder and the log sit next to parent_, not in it, so they stay out of its listings.
    void SetUp() override {
        parent_ = tmp_.path() + "/root";
        target_ = parent_ + "/game";
        outside_ = tmp_.path() + "/outside";
        ASSERT_FALSE(mkdirAll(outside_ + "/keep", 0755));
        ASSERT_FALSE(writeFile(outside_ + "/keep/file", "not the launcher's", 0644));
        ASSERT_FALSE(mkdirAll(parent_, 0755));
        log_ = std::make_unique<LogCapture>(tmp_.path() + "/log");
    }
    // The content written to the single file tells the tests which of several trees survived.
    void makeGame(const std::string& dir, const std::string& content) {
        ASSERT_FALSE(mkdirAll(dir, 0755));
        ASSERT_FALSE(writeFile(dir + "/OrrinVale", content, 0755));
    }
    void link(const std::string& name) {
        ASSERT_EQ(::symlink(outside_.c_str(), (parent_ + "/" + name).c_str()), 0);
    }
    void expectOutsideUntouched() {
        EXPECT_EQ(listFolder(outside_), std::vector<std::string>{"keep"});
        EXPECT_EQ(contentOf(outside_ + "/keep/file"), "not the launcher's");
    }

    TempDir tmp_;
    std::string parent_, target_, outside_;
    // Declared after tmp_, so it is destroyed first, while the folder with its log file still
    // exists.
    std::unique_ptr<LogCapture> log_;
};

TEST_F(CleanStaleScratch, RemovesLeftoversAndKeepsTheTarget) {
    makeGame(target_, "installed");
    makeGame(parent_ + "/.game.incoming-123", "half");
    // Since a real target exists, the moved-aside folder is surplus and is deleted, not put back.
    makeGame(parent_ + "/.game.previous-456", "older");
    ASSERT_FALSE(mkdirAll(parent_ + "/.other.incoming-1", 0755));  // not ours
    EXPECT_FALSE(cleanStaleScratch(target_));
    EXPECT_EQ(listFolder(parent_), (std::vector<std::string>{".other.incoming-1", "game"}));
    EXPECT_EQ(contentOf(target_ + "/OrrinVale"), "installed");
    // Ordinary leftovers are removed without a log line.
    EXPECT_EQ(log_->text(), "");
}

// A crash between the two renames of a swap: the game moved aside comes back.
TEST_F(CleanStaleScratch, PutsAGameMovedAsideBack) {
    makeGame(parent_ + "/.game.previous-77", "installed");
    // The incoming folder may be incomplete, so it must not become the target even when none
    // exists; it is deleted.
    makeGame(parent_ + "/.game.incoming-78", "half");
    EXPECT_FALSE(cleanStaleScratch(target_));
    EXPECT_EQ(listFolder(parent_), std::vector<std::string>{"game"});
    EXPECT_EQ(contentOf(target_ + "/OrrinVale"), "installed");
    EXPECT_EQ(log_->text(), "Put " + parent_ + "/.game.previous-77 back as " + target_ +
                                ": an earlier update stopped half-way through its swap\n");
}

// Links are removed, never followed, never put in the target's place; what they point to stays.
TEST_F(CleanStaleScratch, SymbolicLinksAreRemovedAndNeverFollowed) {
    // In the second case the link has to leave the name "game" before the real folder can take it.
    // In the last, the link's name sorts ahead of .game.previous-9, so taking the first match
    // without checking its kind would install the link.
    const struct {
        const char* label;
        std::vector<std::string> links;
        bool realPrevious;  // a real game moved aside as well
        std::vector<std::string> left;
    } cases[] = {
        {"game folder", {"game"}, false, {}},
        {"game folder, a real one moved aside", {"game"}, true, {"game"}},
        {"scratch folders", {".game.incoming-1", ".game.previous-2"}, false, {}},
        {"moved aside, beside a real one", {".game.previous-0"}, true, {"game"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(removeAll(parent_));
        ASSERT_FALSE(mkdirAll(parent_, 0755));
        log_.reset();  // before the next one takes over the log
        // A bare assignment would construct the new capture while the old one was still alive.
        log_ = std::make_unique<LogCapture>(tmp_.path() + "/log");
        for (const std::string& name : c.links) link(name);
        if (c.realPrevious) makeGame(parent_ + "/.game.previous-9", "installed");

        EXPECT_FALSE(cleanStaleScratch(target_));

        EXPECT_EQ(listFolder(parent_), c.left);
        if (c.realPrevious) {
            // contentOf follows links, so reading the right content would not prove that the
            // target is a real folder.
            EXPECT_FALSE(isLink(target_));
            EXPECT_EQ(contentOf(target_ + "/OrrinVale"), "installed");
        }
        for (const std::string& name : c.links) {
            EXPECT_NE(log_->text().find("Removed the symbolic link " + parent_ + "/" + name +
                                        ": only a real folder is used there; what it pointed "
                                        "to is untouched\n"),
                      std::string::npos)
                << log_->text();
        }
        expectOutsideUntouched();
    }
}

}  // namespace
}  // namespace ov
