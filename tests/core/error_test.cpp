#include "core/error.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(Error, NoneWrapAndCause) {
    Error none;
    EXPECT_FALSE(none);
    Error cause = errorf("download %s", "404 Not Found");
    ASSERT_TRUE(cause);
    Error wrapped = Error::wrap("update game: ", cause);
    EXPECT_EQ(wrapped.message(), "update game: download 404 Not Found");
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->message(), "download 404 Not Found");
    EXPECT_TRUE(wrapped.is("download 404 Not Found"));
    EXPECT_FALSE(wrapped.is("download"));
}

TEST(Error, ResultHoldsOneOrTheOther) {
    Result<int> good = 7;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    Result<int> bad = errorf("no %s", "luck");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "no luck");
}

TEST(Error, ErrnoText) {
    EXPECT_EQ(errnoError("open", "/x", 2).message(), "open /x: no such file or directory");
}

}  // namespace
}  // namespace ov
