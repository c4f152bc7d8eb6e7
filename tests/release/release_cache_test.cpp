// The answers kept between starts: conditional queries with the kept ETag, a 304 read as the kept
// answer, and a cache file that is damaged, foreign or too large ignored and replaced.
#include "release/release_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/fsutil.h"
#include "release/github.h"
#include "release/patch_notes.h"
#include "release/release_test_support.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using Json = nlohmann::json;
using testing::LocalServer;

constexpr const char* kRepo = "owner/game";
constexpr const char* kToken = "tok-Secret-91c2";
const std::string kNotes =
    R"({"schema_version":1,"version":"1.0.62","title":"Spring","summary":"New.",)"
    R"("sections":[{"heading":"Fixes","items":["A"]}]})";

// One answer of the test service: its body and ETag (none when empty). A request whose
// If-None-Match names the ETag is answered 304.
struct Served {
    std::string body;
    std::string etag;
};

class ReleaseCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        auto route = [](Served* s) {
            return [s](const httplib::Request& req, httplib::Response& res) {
                if (!s->etag.empty()) res.set_header("ETag", s->etag);
                if (!s->etag.empty() && req.get_header_value("If-None-Match") == s->etag) {
                    res.status = 304;
                    return;
                }
                res.status = 200;
                res.set_content(s->body, "application/json");
            };
        };
        srv_.http().Get("/repos/owner/game/releases/latest", route(&release_));
        srv_.http().Get("/notes", route(&notes_));
        srv_.start();
        release_ = {releaseJSON("1.0.62"), "W/\"r1\""};
        notes_ = {kNotes, "\"n1\""};
        path_ = releaseCachePath(dir_.path());
    }

    std::string releaseJSON(const std::string& tag) const {
        return R"({"tag_name":")" + tag +
               R"(","name":"Spring","body":"Notes","assets":[{"name":"patchnotes.json","url":")" +
               srv_.base() + R"(/notes","browser_download_url":")" + srv_.base() + R"(/notes"}]})";
    }
    // One start: the cache as the file holds it, the query and, when it succeeds, the notes.
    Result<ghRelease> start(Result<patchNotes>* notes = nullptr, const std::string& token = "") {
        ReleaseCache cache = ReleaseCache::load(path_, srv_.base(), kRepo);
        Result<ghRelease> r = fetchLatestRelease(srv_.base(), kRepo, token, &cache);
        if (r && notes) *notes = fetchReleaseNotes(resolveAssets(*r, token), token, &cache);
        return r;
    }
    // The If-None-Match of every request so far, in order ("-" when there was none).
    std::vector<std::string> conditions() {
        std::vector<std::string> out;
        for (const auto& s : srv_.seen())
            out.push_back(s.has("If-None-Match") ? s.get("If-None-Match") : "-");
        return out;
    }
    Json file() const { return Json::parse(testing::readOr(path_, ""), nullptr, false); }

    LocalServer srv_;
    TempDir dir_;
    Served release_, notes_;
    std::string path_;
};

// A second start against unchanged answers asks conditionally, is answered 304 and ends with the
// same release and notes as the first; a changed release is fetched whole and kept instead.
TEST_F(ReleaseCacheTest, UnchangedAnswersComeBackFromTheCache) {
    Result<patchNotes> notes1 = Error("not fetched"), notes2 = Error("not fetched");
    Result<ghRelease> first = start(&notes1, kToken);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(notes1) << notes1.error().message();
    EXPECT_EQ(testing::fileMode(path_), 0600);
    EXPECT_EQ(testing::readOr(path_).find(kToken), std::string::npos);
    Json kept = file();
    EXPECT_EQ(kept["repo"], kRepo);
    EXPECT_EQ(kept["release"]["etag"], release_.etag);
    EXPECT_EQ(kept["patch_notes"]["etag"], notes_.etag);

    Result<ghRelease> second = start(&notes2, kToken);
    ASSERT_TRUE(second) << second.error().message();
    ASSERT_TRUE(notes2) << notes2.error().message();
    EXPECT_EQ(conditions(), (std::vector<std::string>{"-", "-", release_.etag, notes_.etag}));
    EXPECT_EQ(second->TagName, first->TagName);
    EXPECT_EQ(second->Name, first->Name);
    EXPECT_EQ(second->Body, first->Body);
    ASSERT_EQ(second->Assets.size(), 1u);
    EXPECT_EQ(second->Assets[0].URL, first->Assets[0].URL);
    EXPECT_EQ(notes2->Title, notes1->Title);
    EXPECT_EQ(displayText(*notes2), displayText(*notes1));

    release_ = {releaseJSON("1.0.63"), "W/\"r2\""};
    Result<ghRelease> third = start();
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(third->TagName, "1.0.63");
    EXPECT_EQ(conditions().back(), "W/\"r1\"");
    EXPECT_EQ(file()["release"]["etag"], "W/\"r2\"");
    EXPECT_EQ(file()["patch_notes"]["etag"], notes_.etag) << "the notes' answer was lost";
}

// Whatever the file holds, a cache that is not usable is not used (the query carries no
// If-None-Match) and is replaced by the new answer, 0600.
TEST_F(ReleaseCacheTest, UnusableCacheFilesAreIgnoredAndReplaced) {
    auto valid = [&](const std::string& api, const std::string& repo, const std::string& etag) {
        return Json({{"format", 1},
                     {"api", api},
                     {"repo", repo},
                     {"release",
                      {{"url", srv_.base() + "/repos/owner/game/releases/latest"},
                       {"etag", etag},
                       {"body", releaseJSON("0.9")}}}})
            .dump();
    };
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"missing", [] {}},
        {"not JSON", [&] { ASSERT_FALSE(writeFile(path_, "{\"format\": 1, \"api\"", 0600)); }},
        {"cut short",
         [&] {
             std::string v = valid(srv_.base(), kRepo, release_.etag);
             ASSERT_FALSE(writeFile(path_, v.substr(0, v.size() / 2), 0600));
         }},
        {"another repository",
         [&] {
             ASSERT_FALSE(writeFile(path_, valid(srv_.base(), "owner/other", release_.etag), 0600));
         }},
        {"another service",
         [&] {
             ASSERT_FALSE(
                 writeFile(path_, valid("http://example.invalid", kRepo, release_.etag), 0600));
         }},
        {"an ETag that would add a header line",
         [&] {
             ASSERT_FALSE(writeFile(
                 path_, valid(srv_.base(), kRepo, release_.etag + "\r\nX-Evil: 1"), 0600));
         }},
        {"wrong types",
         [&] {
             ASSERT_FALSE(
                 writeFile(path_,
                           R"({"format":1,"api":")" + srv_.base() +
                               R"(","repo":"owner/game","release":{"url":1,"etag":[],"body":{}}})",
                           0600));
         }},
        {"larger than the cap",
         [&] {
             std::string v = valid(srv_.base(), kRepo, release_.etag);
             v.insert(v.size() - 1, ",\"pad\":\"" + std::string(kMaxReleaseCacheBytes, 'p') + "\"");
             ASSERT_FALSE(writeFile(path_, v, 0600));
         }},
        {"a link",
         [&] {
             const std::string target = dir_.path() + "/elsewhere.json";
             ASSERT_FALSE(writeFile(target, valid(srv_.base(), kRepo, release_.etag), 0600));
             ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)removeAll(path_);
        c.make();
        const size_t before = srv_.seen().size();
        Result<ghRelease> r = start();
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->TagName, "1.0.62");
        ASSERT_EQ(srv_.seen().size(), before + 1);
        EXPECT_EQ(conditions().back(), "-");
        struct stat st;
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(file()["release"]["etag"], release_.etag);
    }
}

// Answers that cannot be kept leave no answer behind, and no file once nothing is kept.
TEST_F(ReleaseCacheTest, AnswersThatCannotBeKeptAreForgotten) {
    struct Case {
        const char* name;
        Served release;
    };
    const Case cases[] = {
        {"no ETag", {releaseJSON("1.0.62"), ""}},
        {"over the cap",
         {R"({"tag_name":"1.0.62","body":")" + std::string(kMaxCachedAnswerBytes, 'b') + "\"}",
          "\"big\""}},
        // Bytes after the JSON value are not read by the decoder, but no JSON file can hold them.
        {"not UTF-8 after the value", {releaseJSON("1.0.62") + "\xff\xfe", "\"bin\""}},
        {"an ETag with a control character", {releaseJSON("1.0.62"), "\"a\tb\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release_ = {releaseJSON("1.0.61"), "\"old\""};
        ASSERT_TRUE(start());
        ASSERT_TRUE(pathExists(path_));
        release_ = c.release;
        Result<ghRelease> r = start();
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->TagName, "1.0.62");
        EXPECT_FALSE(pathExists(path_)) << testing::readOr(path_).substr(0, 200);
    }
}

}  // namespace
}  // namespace ov
