/*
 * Pins down how an Error is built, wrapped and read back, how a Result carries either a value or
 * an Error, and how TRY hands one or the other on. The first tests build errors from a format or
 * an errno value and compare text and attributes before and after wrapping. The helpers below them
 * chain TRY through functions that return Error or Result, so a failure deep in the chain has to
 * come out at the top with its message unchanged. The death test covers misuse that must stop the
 * process.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "core/try.h"

namespace ov {
namespace {

TEST(Error, NoneWrapAndCause) {
    Error none;
    // An Error converts to true when it holds a failure, so EXPECT_FALSE on a call that returns
    // one means the call succeeded.
    EXPECT_FALSE(none);
    Error cause = errorf("download %s", "404 Not Found");
    ASSERT_TRUE(cause);
    Error wrapped = Error::wrap("update game: ", cause);
    EXPECT_EQ(wrapped.message(), "update game: download 404 Not Found");
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->message(), "download 404 Not Found");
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
    // With an empty path the space before it goes too, giving "stat: " and not "stat : ".
    EXPECT_EQ(errnoError("stat", "", EACCES).message(), "stat: " + errnoReason(EACCES));
    EXPECT_EQ(errnoReason(ENOENT), "no such file or directory");
}

TEST(Error, KindHttpStatusAndErrnoSurviveWrapping) {
    struct Case {
        const char* name;
        Error err;
        ErrorKind kind;
        int status;
        int errnoValue;
    } cases[] = {
        {"plain text", errorf("bad"), ErrorKind::Other, 0, 0},
        {"missing file", errnoError("open", "/x", ENOENT), ErrorKind::NotFound, 0, ENOENT},
        {"refused access", errnoError("open", "/x", EACCES), ErrorKind::Other, 0, EACCES},
        {"full disk", errnoError("write", "/x", ENOSPC), ErrorKind::DiskFull, 0, ENOSPC},
        {"quota used up", errnoError("write", "/x", EDQUOT), ErrorKind::DiskFull, 0, EDQUOT},
        {"answer 404", errorf("github 404").withHttpStatus(404).withKind(ErrorKind::NotFound),
         ErrorKind::NotFound, 404, 0},
        {"answer 500", errorf("github 500").withHttpStatus(500), ErrorKind::Other, 500, 0},
    };
    for (const auto& c : cases) {
        // Two layers, so the attributes must pass through a cause that is itself a wrapped error.
        const Error twice = Error::wrap("a: ", Error::wrap("b: ", c.err));
        for (const Error* e : {&c.err, &twice}) {
            EXPECT_EQ(e->kind(), c.kind) << c.name;
            EXPECT_EQ(e->httpStatus(), c.status) << c.name;
            EXPECT_EQ(e->errnoValue(), c.errnoValue) << c.name;
        }
    }
}

// The shapes TRY is used in: an Error or a Result inside a function returning either.
Result<int> half(int n) {
    if (n % 2 != 0) return errorf("%d is odd", n);
    return n / 2;
}
Error checkEven(int n) {
    TRY(half(n));
    return {};
}
// Either TRY can end the function: an odd n fails in the inner half, an odd n / 2 in the outer
// one. 12 gives 6, then 3; 6 gives 3, which the outer half refuses with "3 is odd".
Result<int> quarter(int n) { return TRY(half(TRY(half(n)))); }
Error quarterInto(int n, int* out) {
    *out = TRY(quarter(n));
    // TRY on an Error yields no value; it returns a failure and otherwise lets the function go on.
    TRY(checkEven(*out));
    return {};
}

TEST(Try, PassesValuesOnAndReturnsTheFirstError) {
    EXPECT_FALSE(checkEven(4));
    EXPECT_EQ(checkEven(3).message(), "3 is odd");
    EXPECT_EQ(*quarter(12), 3);
    EXPECT_EQ(quarter(6).error().message(), "3 is odd");
    int out = -1;
    EXPECT_FALSE(quarterInto(16, &out));
    EXPECT_EQ(out, 4);
    EXPECT_EQ(quarterInto(12, &out).message(), "3 is odd");
    EXPECT_EQ(out, 3);  // set before the check that failed
}

TEST(Try, TakesMoveOnlyValuesAndLeavesNamedResultsIntact) {
    auto make = [](bool ok) -> Result<std::unique_ptr<int>> {
        if (!ok) return errorf("none");
        return std::make_unique<int>(5);
    };
    auto use = [&](bool ok) -> Result<int> {
        // A unique_ptr cannot be copied, so this compiles only while TRY moves the value out of a
        // temporary Result.
        std::unique_ptr<int> p = TRY(make(ok));
        return *p;
    };
    EXPECT_EQ(*use(true), 5);
    EXPECT_EQ(use(false).error().message(), "none");

    Result<std::string> named = std::string("kept");
    // Here TRY gets a named Result, captured by reference. It must copy the string, since moving
    // it out could leave named changed for the check below.
    auto copyOut = [&]() -> Result<std::string> { return TRY(named) + "!"; };
    EXPECT_EQ(*copyOut(), "kept!");
    EXPECT_EQ(*named, "kept");
}

TEST(ResultDeathTest, ReadingAnEmptyResultStops) {
    Result<int> bad = errorf("no %s", "luck");
    EXPECT_DEATH((void)bad.value(), "read of an empty Result: no luck");
    EXPECT_DEATH((void)*bad, "no luck");
    // An empty Error means success but brings no value, so a Result made from it would hold
    // neither; building one has to stop the process.
    EXPECT_DEATH(Result<int>{Error()}, "empty Error");
}

}  // namespace
}  // namespace ov
