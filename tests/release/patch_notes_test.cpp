// The patch-notes checks and their texts, displayText and
// plainNews (cut at a whole UTF-8 character).
#include "release/patch_notes.h"

#include <gtest/gtest.h>

#include "release/release_test_support.h"

namespace ov {
namespace {

using testing::LocalServer;

const char* kValid =
    R"({"schema_version":1,"version":"1.0.62","title":"Spring Update","summary":"New things.",
  "sections":[{"heading":"Fixes","items":["A","B"]},{"heading":"Added","items":["C"]}]})";

class PatchNotesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        srv_.http().Get("/notes", [this](const httplib::Request&, httplib::Response& res) {
            res.status = status_;
            res.set_content(doc_, "application/json");
        });
        srv_.start();
        release_.TagName = "1.0.62";
        release_.Assets = {{"game.zip", "", srv_.base() + "/zip", ""},
                           {"patchnotes.json", srv_.base() + "/notes", srv_.base() + "/notes", ""}};
    }
    Result<patchNotes> fetch(const std::string& doc) {
        doc_ = doc;
        return fetchReleaseNotes(resolveAssets(release_, ""), "");
    }
    LocalServer srv_;
    ghRelease release_;
    int status_ = 200;
    std::string doc_;
};

TEST_F(PatchNotesTest, ValidNotes) {
    Result<patchNotes> n = fetch(kValid);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->SchemaVersion, 1);
    EXPECT_EQ(n->Version, "1.0.62");
    EXPECT_EQ(n->Title, "Spring Update");
    EXPECT_EQ(n->Summary, "New things.");
    ASSERT_EQ(n->Sections.size(), 2u);
    EXPECT_EQ(n->Sections[0].Heading, "Fixes");
    EXPECT_EQ(n->Sections[0].Items, (std::vector<std::string>{"A", "B"}));
    auto seen = srv_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].get("Accept"), "application/vnd.github+json");
    EXPECT_FALSE(seen[0].has("Authorization"));
}

TEST_F(PatchNotesTest, WithATokenThroughTheAPIAddress) {
    doc_ = kValid;
    ASSERT_TRUE(fetchReleaseNotes(resolveAssets(release_, "tok"), "tok"));
    auto seen = srv_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].get("Accept"), "application/octet-stream");
    EXPECT_EQ(seen[0].get("Authorization"), "Bearer tok");
}

TEST_F(PatchNotesTest, ChecksAndTheirTexts) {
    struct Case {
        const char* name;
        std::string doc;
        std::string want;  // "" = accepted; "json:" = a decoder error
    };
    const std::string big(300 * 1024, 'x');
    const Case cases[] = {
        {"valid", kValid, ""},
        {"version with a v",
         R"({"schema_version":1,"version":"v1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":["i"]}]})",
         "invalid patch notes for 1.0.62"},
        {"schema 2",
         R"({"schema_version":2,"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":["i"]}]})",
         "invalid patch notes for 1.0.62"},
        {"schema missing",
         R"({"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":["i"]}]})",
         "invalid patch notes for 1.0.62"},
        {"title of blanks",
         R"({"schema_version":1,"version":"1.0.62","title":"   ","summary":"S","sections":[{"heading":"H","items":["i"]}]})",
         "invalid patch notes for 1.0.62"},
        {"summary null",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":null,"sections":[{"heading":"H","items":["i"]}]})",
         "invalid patch notes for 1.0.62"},
        {"no sections",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":"S","sections":[]})",
         "invalid patch notes for 1.0.62"},
        {"first section without items",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":[]},{"heading":"H2","items":[" "]}]})",
         "empty patch notes section"},
        {"blank heading",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":" \t","items":["i"]}]})",
         "empty patch notes section"},
        {"null section",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":"S","sections":[null]})",
         "empty patch notes section"},
        {"second section with a blank item",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":["i"]},{"heading":"H2","items":[" "]}]})",
         "empty patch note"},
        {"null item",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":["i",null]}]})",
         "empty patch note"},
        {"extra key",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":["i"],"x":1}],"extra":[1,2]})",
         ""},
        {"capitalised keys",
         R"({"Schema_Version":1,"VERSION":"1.0.62","Title":"T","Summary":"S","Sections":[{"Heading":"H","Items":["i"]}]})",
         ""},
        {"schema as text",
         R"({"schema_version":"1","version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":["i"]}]})",
         "json:"},
        {"schema 1.5",
         R"({"schema_version":1.5,"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":["i"]}]})",
         "json:"},
        {"title a number",
         R"({"schema_version":1,"version":"1.0.62","title":3,"summary":"S","sections":[{"heading":"H","items":["i"]}]})",
         "json:"},
        {"items an object",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":"S","sections":[{"heading":"H","items":{}}]})",
         "json:"},
        {"not JSON", "<html>rate limited</html>", "json:"},
        {"empty", "", "json:"},
        {"a value then more", std::string(kValid) + " trailing words {", ""},
        {"value ends past 256 KiB",
         R"({"schema_version":1,"version":"1.0.62","title":"T","summary":")" + big +
             R"(","sections":[{"heading":"H","items":["i"]}]})",
         "json:"},
        {"value within 256 KiB, padding after", std::string(kValid) + std::string(300 * 1024, ' '),
         ""},
    };
    for (const Case& c : cases) {
        Result<patchNotes> n = fetch(c.doc);
        if (c.want.empty()) {
            EXPECT_TRUE(n) << c.name << ": " << n.error().message();
        } else if (c.want == "json:") {
            ASSERT_FALSE(n) << c.name;
            EXPECT_EQ(n.error().message().rfind("json: ", 0), 0u)
                << c.name << ": " << n.error().message();
            EXPECT_LE(n.error().message().size(), 300u) << c.name;
        } else {
            ASSERT_FALSE(n) << c.name;
            EXPECT_EQ(n.error().message(), c.want) << c.name;
        }
    }
}

TEST_F(PatchNotesTest, CapitalisedTitleFillsTitle) {
    Result<patchNotes> n = fetch(
        R"({"schema_version":1,"version":"1.0.62","Title":"Big","summary":"S","sections":[{"heading":"H","items":["i"]}]})");
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->Title, "Big");
}

TEST_F(PatchNotesTest, NoAssetNoURLAndNotFound) {
    ghRelease none;
    none.TagName = "1.0.62";
    EXPECT_EQ(fetchReleaseNotes(resolveAssets(none, ""), "").error().message(),
              "release has no patchnotes.json");

    ghRelease noURL = none;
    noURL.Assets = {{"patchnotes.json", "", "", ""}};
    EXPECT_EQ(fetchReleaseNotes(resolveAssets(noURL, "tok"), "tok").error().message(),
              "patch notes asset has no URL");

    status_ = 404;
    doc_ = "{}";
    EXPECT_EQ(fetchReleaseNotes(resolveAssets(release_, ""), "").error().message(),
              "patch notes download: 404 Not Found");
}

// ---- displayText ----

TEST(DisplayText, Table) {
    struct Case {
        const char* name;
        patchNotes notes;
        std::string want;
    };
    auto notes = [](std::string summary, std::vector<patchNotes::Section> sections) {
        patchNotes n;
        n.Summary = std::move(summary);
        n.Sections = std::move(sections);
        return n;
    };
    const Case cases[] = {
        {"summary and one section", notes("Summary", {{"Fixes", {"A", "B"}}}),
         "Summary\n\nFIXES\n\u2022 A\n\u2022 B"},
        {"trailing line feeds", notes("Sum\n", {{"Fixes", {"A", "B\n\n"}}}),
         "Sum\n\n\nFIXES\n\u2022 A\n\u2022 B"},
        {"two sections", notes("S", {{"one", {"a"}}, {"two", {"b"}}}),
         "S\n\nONE\n\u2022 a\n\n\nTWO\n\u2022 b"},
        {"unicode heading", notes("S", {{"caf\u00e9 \u00fcber \u01c6 stra\u00dfe", {"x"}}}),
         "S\n\nCAF\u00c9 \u00dcBER \u01c4 STRA\u00dfE\n\u2022 x"},
        {"heading not trimmed", notes("S", {{" pad ", {"x"}}}), "S\n\n PAD \n\u2022 x"},
        {"line feed inside an item", notes("S", {{"h", {"a\nb"}}}), "S\n\nH\n\u2022 a\nb"},
        {"blank summary", notes("  ", {{"h", {"x"}}}), "H\n\u2022 x"},
    };
    for (const Case& c : cases) EXPECT_EQ(displayText(c.notes), c.want) << c.name;
}

// ---- plainNews ----

TEST(PlainNews, Table) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"heading", "## Title", "Title"},
        {"bold bullet with blanks", "   - a **bold** word   ", "\u2022 a bold word"},
        {"star bullet", "* item", "\u2022 item"},
        {"underscores", "__under__ and _single_", "under and _single_"},
        {"single stars stay", "an *emphasis* here", "an *emphasis* here"},
        {"hash then digits", "#42 fixed", "42 fixed"},
        {"dash without blank", "-word", "-word"},
        {"three empty lines kept", "one\n\n\n\ntwo", "one\n\n\n\ntwo"},
        {"leading empties and a bare heading", "\n\n###\nFirst\nSecond", "First\nSecond"},
        {"CRLF", "a\r\n\r\nb\r\n", "a\n\nb"},
        {"lone CR stays", "a\rb", "a\rb"},
        {"hash inside a line", "C# and F#", "C# and F#"},
        {"bullet after bold removal", "**- x**", "\u2022 x"},
        {"empty", "", ""},
        {"CRLF body of a recorded release",
         "* Add `hub release --exclude-prereleases`\r\n* Add `hub fork --remote-name=NAME`\r\n",
         "\u2022 Add `hub release --exclude-prereleases`\n\u2022 Add `hub fork "
         "--remote-name=NAME`"},
    };
    for (const Case& c : cases) EXPECT_EQ(plainNews(c.in), c.want) << c.name;
}

TEST(PlainNews, LengthLimitCutsAtAWholeCharacter) {
    const std::string ell = "\u2026";
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"5000 bytes", std::string(5000, 'a'), std::string(4000, 'a') + ell},
        {"exactly 4000", std::string(4000, 'a'), std::string(4000, 'a')},
        {"4001", std::string(4001, 'a'), std::string(4000, 'a') + ell},
        // A two-byte character at bytes 3999-4000: it would be broken, so it goes.
        {"two-byte across the cut", std::string(3999, 'a') + "\u00e9" + "bbbb",
         std::string(3999, 'a') + ell},
        // A two-byte character ending exactly at byte 4000 stays.
        {"two-byte ending at the cut", std::string(3998, 'a') + "\u00e9" + "bbbb",
         std::string(3998, 'a') + "\u00e9" + ell},
        {"three-byte across the cut", std::string(3998, 'a') + "\u20ac" + "b",
         std::string(3998, 'a') + ell},
        {"four-byte across the cut", std::string(3997, 'a') + "\U0001F600" + "b",
         std::string(3997, 'a') + ell},
        {"four-byte ending at the cut", std::string(3996, 'a') + "\U0001F600" + "b",
         std::string(3996, 'a') + "\U0001F600" + ell},
        {"all multibyte",
         [] {
             std::string s;
             for (int i = 0; i < 3000; ++i) s += "\u20ac";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 1333; ++i) s += "\u20ac";
             return s;
         }() +
             "\u2026"},
    };
    for (const Case& c : cases) {
        std::string got = plainNews(c.in);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_LE(got.size(), 4000u + ell.size()) << c.name;
    }
}

}  // namespace
}  // namespace ov
