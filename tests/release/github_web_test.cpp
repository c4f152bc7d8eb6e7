// The web side's pieces that need no server: the tag a redirect names, the order of release
// tags (which keeps the web path from downgrading), the root address, and the remembered refusal.
#include "release/github_web.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/fsutil.h"
#include "rootdir/root_names.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

TEST(GithubWeb, TheRedirectNamesTheTag) {
    struct Case {
        const char* location;
        const char* tag;  // nullptr: refused
    };
    const Case cases[] = {
        {"https://github.com/o/r/releases/tag/v1.2.3", "v1.2.3"},
        {"/o/r/releases/tag/v2.0.0-rc%2B1", "v2.0.0-rc+1"},
        {"http://127.0.0.1:9/o/r/releases/tag/v1?x=1", "v1"},
        {"https://github.com/o/r/releases", nullptr},
        {"https://github.com/o/r/releases/tag/", nullptr},
        {"https://github.com/o/r/releases/tag/a%2Fb", nullptr},
    };
    for (const Case& c : cases) {
        Result<std::string> tag = tagFromReleaseLocation(c.location);
        if (c.tag == nullptr) {
            EXPECT_FALSE(tag) << c.location;
        } else {
            ASSERT_TRUE(tag) << c.location << ": " << tag.error().message();
            EXPECT_EQ(*tag, c.tag) << c.location;
        }
    }
}

TEST(GithubWeb, ReleaseTagsOrderAsVersions) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    const Case cases[] = {
        {"v1.0.1", "v1.0.2", -1},
        {"v1.0.10", "v1.0.9", 1},
        {"v1.2", "v1.2.0", 0},
        {"1.3.0", "v1.2.9", 1},
        {"v2.0.0-rc1", "v2.0.0", -1},
        {"v2.0.0", "v2.0.0-rc1", 1},
        {"nightly", "v1.0.0", std::nullopt},
        {"v1..2", "v1.0.0", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<int> got = compareReleaseTags(c.a, c.b);
        if (got) *got = *got < 0 ? -1 : *got > 0 ? 1 : 0;
        EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
    }
}

TEST(GithubWeb, WebRootDefaultsToGitHub) {
    EXPECT_EQ(githubWebRoot(""), "https://github.com");
    EXPECT_EQ(githubWebRoot("  http://127.0.0.1:8080// "), "http://127.0.0.1:8080");
}

// A remembered refusal counts until its reset, and a damaged or far-off one not at all.
TEST(GithubWeb, ARememberedRefusalLastsUntilItsReset) {
    TempDir dir;
    const time_t now = 1'800'000'000;
    const std::string path = dir.path() + "/" + kApiLimitedName;
    EXPECT_EQ(rememberedApiReset(dir.path(), now), 0);
    struct Case {
        std::string text;
        time_t want;
    };
    const Case cases[] = {
        {std::to_string(now + 600) + "\n", now + 600},
        {std::to_string(now - 1), 0},
        {std::to_string(now + 100000), 0},
        {"soon", 0},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(writeFile(path, c.text, 0644));
        EXPECT_EQ(rememberedApiReset(dir.path(), now), c.want) << c.text;
    }
}

}  // namespace
}  // namespace ov
