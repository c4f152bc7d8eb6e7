#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "core/fsutil.h"
#include "core/scope_exit.h"
#include "core/strings.h"
#include "core/unique_fd.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ScopeExit, RunsOnEveryExitUnlessDismissed) {
    int runs = 0;
    auto leave = [&](bool early, bool keep) {
        ScopeExit count([&] { ++runs; });
        if (early) return;
        if (keep) count.dismiss();
    };
    leave(true, false);
    leave(false, false);
    EXPECT_EQ(runs, 2);
    leave(false, true);
    EXPECT_EQ(runs, 2);
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UniqueFd r(fds[0]);
        UniqueFd moved = std::move(r);
        EXPECT_FALSE(r);
        EXPECT_EQ(moved.get(), fds[0]);
        EXPECT_TRUE(isOpen(fds[0]));
    }
    EXPECT_FALSE(isOpen(fds[0]));

    UniqueFd w(fds[1]);
    int raw = w.release();
    EXPECT_FALSE(w);
    EXPECT_TRUE(isOpen(raw));
    w.reset(raw);
    EXPECT_FALSE(w.close("pipe"));
    EXPECT_FALSE(isOpen(raw));
}

TEST(WriteAll, WholeBufferThroughAPipeAndErrorsNamed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd r(fds[0]), w(fds[1]);
    // Larger than a pipe's buffer, so the writes come back short while a reader drains it.
    std::string data(1 << 20, 'x');
    for (size_t i = 0; i < data.size(); i += 4093) data[i] = char('a' + i % 26);
    std::string got;
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(r.get(), buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    });
    Error err = writeAll(w.get(), data.data(), data.size(), "pipe");
    w.reset();
    reader.join();
    EXPECT_FALSE(err);
    EXPECT_EQ(got, data);

    TempDir dir;
    UniqueFd ro(::open((dir.path() + "/f").c_str(), O_RDONLY | O_CREAT, 0644));
    ASSERT_TRUE(ro);
    EXPECT_EQ(writeAll(ro.get(), "x", 1, "f").message(), "write f: bad file descriptor");
}

TEST(EqualFoldASCII, OnlyASCIILettersFold) {
    struct Case {
        const char *a, *b;
        bool want;
    } cases[] = {
        {"Authorization", "authorization", true},
        {"CONTENT-length", "Content-Length", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"a-b", "a_b", false},
        {"[", "{", false},                // 0x5B and 0x7B differ by the case bit only
        {"\xC3\xA9", "\xC3\x89", false},  // é and É are not ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(equalFoldASCII(c.a, c.b), c.want) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace ov
