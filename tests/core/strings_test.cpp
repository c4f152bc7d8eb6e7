#include "core/strings.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(TrimSpace, AsciiAndUnicodeWhiteSpace) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  v1.0 \n", "v1.0"},
        {"\xC2\xA0tag\xE3\x80\x80", "tag"},  // no-break space, ideographic space
        {"\xE2\x80\xA8x\xE2\x80\x89", "x"},  // line separator, thin space
        {"a b", "a b"},
        {"\xE2\x80\xA2 item", "\xE2\x80\xA2 item"},  // a bullet is not white space
        {"caf\xC3\xA9 ", "caf\xC3\xA9"},
        {"\xFF ", "\xFF"},  // invalid bytes are kept
    };
    for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Strings, CaseAndSearch) {
    EXPECT_EQ(toLowerASCII("C:/Users/X.ZIP/"), "c:/users/x.zip/");
    EXPECT_EQ(toUpperASCII("fixes \xC3\xA9"), "FIXES \xC3\xA9");
    EXPECT_TRUE(hasPrefix("orrin-vale", "orrin"));
    EXPECT_FALSE(hasSuffix("a", "ab"));
    EXPECT_EQ(replaceAll("a\r\nb\r\n", "\r\n", "\n"), "a\nb\n");
}

TEST(UTF8, RoundTripAndInvalid) {
    std::string s;
    for (char32_t c : {U'A', U'\u00e9', U'\u2022', U'\U0001F525'}) appendUTF8(s, c);
    char32_t c;
    size_t i = 0;
    std::u32string back;
    while (i < s.size()) {
        i += decodeUTF8(s, i, &c);
        back += c;
    }
    EXPECT_EQ(back, U"A\u00e9\u2022\U0001F525");
    EXPECT_EQ(decodeUTF8("\xE2\x80", 0, &c), 1u);  // cut short
    EXPECT_EQ(c, 0xFFFDu);
    EXPECT_EQ(decodeUTF8("\xC0\xAF", 0, &c), 1u);  // overlong
    EXPECT_EQ(c, 0xFFFDu);
}

TEST(ClipUTF8, CutsBeforeALeadByteAndMarksTheCut) {
    const struct {
        std::string in;
        size_t max;
        std::string want;
    } cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven char", 10, "eleven \u2026"},
        {"ab\u00e9\u00e9\u00e9", 7, "ab\u00e9\u2026"},
        {"ab\u00e9\u00e9\u00e9", 6, "ab\u2026"},  // "é" is two bytes: never split
        {"\U0001F525\U0001F525", 6, "\u2026"},    // no whole character fits
        {"abcdef", 3, "\u2026"},
    };
    for (const auto& c : cases) {
        const std::string got = clipUTF8(c.in, c.max);
        EXPECT_EQ(got, c.want) << c.in << " / " << c.max;
        EXPECT_LE(got.size(), std::max<size_t>(c.max, 3));
    }
}

TEST(RedactUserInfo, HidesUserAndPasswordOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@host/api", "https://***@host/api"},
        {"https://user@host:8443", "https://***@host:8443"},
        {"http://a:b@c@host/x@y", "http://***@host/x@y"},  // the last "@" before the path counts
        {"https://host/path@x?q=a@b#f@g", "https://host/path@x?q=a@b#f@g"},
        {"https://host", "https://host"},
        {"user:secret@host", "user:secret@host"},  // no scheme: not an address we make
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(redactUserInfo(in), want) << in;
}

}  // namespace
}  // namespace ov
