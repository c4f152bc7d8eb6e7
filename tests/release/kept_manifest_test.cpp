// The file manifest kept in the root folder: used while the release lists exactly the manifest it
// holds, fetched again (and kept anew) when anything about it no longer fits.
#include "release/kept_manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/fsutil.h"
#include "release/release_test_support.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"

namespace ov {
namespace {

class KeptManifestTest : public ::testing::Test {
  public:  // the cases below change the fixture's files
    void SetUp() override {
        testing::clearProxyEnv();
        archiveHex_ = testing::sha256Of("the archive");
        FileManifest m;
        m.archive = "orrin-vale-linux.zip";
        m.archiveSize = 11;
        m.archiveSha256 = archiveHex_;
        m.entries.push_back({"OrrinVale", 3, 0, testing::sha256Of("abc"), 0755, {}, {}});
        manifest_ = encodeManifest(m);
        srv_.http().Get("/manifest", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_, "application/json");
        });
        srv_.start();
        kept_ = dir_.path() + "/" + kGameManifestName;
    }

    // The release as it lists the archive and the manifest now.
    ReleaseAssets release() const {
        ghRelease r;
        r.TagName = "v1";
        r.Assets = {{"orrin-vale-linux.zip", "", srv_.base() + "/archive", "sha256:" + archiveHex_},
                    {"orrin-vale-linux.zip.files.json", "", srv_.base() + "/manifest",
                     "sha256:" + testing::sha256Of(manifest_)}};
        return resolveAssets(r, "", {"orrin-vale-linux.zip", "orrin-vale-launcher-linux.zip"});
    }
    Result<FileManifest> get() {
        const ReleaseSignatures noKey(std::nullopt, "");
        return keptOrFetchedManifest(release(), "", noKey, kept_);
    }
    int fetched() { return int(srv_.seen().size()); }

    TempDir dir_;
    std::string archiveHex_, manifest_, kept_;
    testing::LocalServer srv_;
};

TEST_F(KeptManifestTest, FetchedOnceThenReadFromTheRootFolder) {
    for (int i = 0; i < 3; ++i) {
        Result<FileManifest> m = get();
        ASSERT_TRUE(m.ok()) << m.error().message();
        EXPECT_EQ(m->entries.at(0).name, "OrrinVale");
        EXPECT_EQ(fetched(), 1);
    }
    EXPECT_EQ(testing::fileMode(kept_), 0644);
}

TEST_F(KeptManifestTest, AnythingThatNoLongerFitsIsFetchedAgain) {
    const struct {
        const char* name;
        std::function<void(KeptManifestTest&)> change;
    } cases[] = {
        {"another manifest listed",
         [](KeptManifestTest& t) { t.manifest_.insert(t.manifest_.size() - 1, " "); }},
        {"kept bytes changed",
         [](KeptManifestTest& t) {
             std::string text = readFile(t.kept_).value();
             const size_t at = text.find("OrrinVale");
             text.replace(at, 9, "OrrinValf");
             ASSERT_FALSE(writeFile(t.kept_, text, 0644));
         }},
        {"checked with another key",
         [](KeptManifestTest& t) {
             std::string text = readFile(t.kept_).value();
             const size_t at = text.find("\"signed_by\":\"\"");
             ASSERT_NE(at, std::string::npos) << text;
             text.replace(at, 14, "\"signed_by\":\"0123456789ABCDEF\"");
             ASSERT_FALSE(writeFile(t.kept_, text, 0644));
         }},
        {"not a kept manifest",
         [](KeptManifestTest& t) { ASSERT_FALSE(writeFile(t.kept_, "{\"format\": 7}", 0644)); }},
    };
    ASSERT_TRUE(get().ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*this);
        const int before = fetched();
        Result<FileManifest> m = get();
        ASSERT_TRUE(m.ok()) << m.error().message();
        EXPECT_EQ(m->entries.at(0).name, "OrrinVale");
        EXPECT_EQ(fetched(), before + 1);
        ASSERT_TRUE(get().ok());
        EXPECT_EQ(fetched(), before + 1) << "the manifest fetched again is kept";
    }
}

// A manifest the release does not vouch for is neither used nor kept.
TEST_F(KeptManifestTest, AManifestThatFailsItsChecksIsNotKept) {
    manifest_ = "{\"format\": 1}";
    EXPECT_FALSE(get().ok());
    EXPECT_FALSE(pathExists(kept_));
}

}  // namespace
}  // namespace ov
