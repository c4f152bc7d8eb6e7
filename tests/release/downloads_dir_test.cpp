// The root's downloads folder: everything a download writes stays inside it, a link put in its
// place is taken away rather than written through, and leftovers of killed runs go at the next
// start while parts stay.
#include "release/downloads_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "core/fsutil.h"
#include "release/download.h"
#include "release/release_test_support.h"
#include "test_support/file_probe.h"
#include "test_support/release_server.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"

namespace ov {
namespace {

using relserver::DownloadFaults;
using testing::listFolder;

constexpr const char* kAsset = "orrin-vale-linux.zip";

int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class DownloadsDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        tmpFolder_ = std::make_unique<testing::ScopedTempFolder>(tmp_.path() + "/tmp");
        ASSERT_FALSE(mkdirAll(tmp_.path() + "/tmp", 0755));
        root_ = tmp_.path() + "/root";
        ASSERT_FALSE(mkdirAll(root_, 0755));
        zip_ = testing::noise(200 * 1024, 4);
        ASSERT_FALSE(mkdirAll(tmp_.path() + "/releases/o/r/v9", 0755));
        ASSERT_FALSE(writeFile(tmp_.path() + "/releases/o/r/v9/" + kAsset, zip_, 0644));
        log_ = std::make_unique<testing::LogCapture>(tmp_.path() + "/log");
    }
    void TearDown() override { log_.reset(); }

    void serve(DownloadFaults faults = {}) {
        server_.setFolder(tmp_.path() + "/releases");
        server_.serve(faults);
    }
    ghAsset asset(bool withDigest, int64_t size = -1) const {
        const std::string digest = withDigest ? "sha256:" + testing::sha256Of(zip_) : "";
        ghAsset a{kAsset, "", server_->apiRoot() + "/o/r/releases/download/v9/" + kAsset, digest};
        a.Size = size;
        return a;
    }
    Error download(const ghAsset& a, const ProgressFunc& progress = {}) {
        DownloadOptions opts;
        opts.resumeDir = downloads();
        opts.policy.retryDelays = {};
        std::string got;
        Error e = testing::downloadInto(a, &got, "", progress, opts);
        EXPECT_EQ(got, e ? "" : zip_);
        return e;
    }
    std::string downloads() const { return root_ + "/.downloads"; }
    std::string part() const { return downloads() + "/" + kAsset + ".part"; }

    TempDir tmp_;
    std::unique_ptr<testing::ScopedTempFolder> tmpFolder_;
    std::string root_, zip_;
    testing::TestReleaseServer server_;
    std::unique_ptr<testing::LogCapture> log_;
};

TEST_F(DownloadsDirTest, TheArchiveIsWrittenInsideTheRootNeverInTheSystemTemporaryFolder) {
    serve();
    std::vector<std::string> during;
    int mode = -1;
    Error e = download(asset(false), [&](int64_t, int64_t) {
        if (!during.empty()) return;
        during = listFolder(downloads());
        if (during.size() == 1) mode = testing::fileMode(downloads() + "/" + during[0]);
        EXPECT_TRUE(listFolder(tmp_.path() + "/tmp").empty());
    });
    ASSERT_FALSE(e) << e.message();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(std::regex_match(during[0], std::regex(R"(tmp-[0-9]+\.zip)"))) << during[0];
    EXPECT_EQ(mode, 0600);
    EXPECT_EQ(listFolder(root_), std::vector<std::string>{});
    EXPECT_TRUE(listFolder(tmp_.path() + "/tmp").empty());
}

// A link where the folder belongs, whether it leads to a folder or nowhere, is removed and a real
// folder made; where it led stays exactly as it was.
TEST_F(DownloadsDirTest, ALinkInPlaceOfTheFolderIsRemovedAndNothingGoesThroughIt) {
    const std::string elsewhere = tmp_.path() + "/elsewhere";
    DownloadFaults cut;
    cut.cutAtByte = 1000;  // the download breaks, so a part stays behind in the real folder
    serve(cut);
    struct Case {
        const char* name;
        std::string linkTo;
        bool digest;
    };
    const Case cases[] = {
        {"to a folder, part", elsewhere, true},
        {"to a folder, temporary file", elsewhere, false},
        {"to nothing, part", elsewhere + "/missing", true},
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(removeAll(downloads()));
        ASSERT_FALSE(removeAll(elsewhere));
        ASSERT_FALSE(mkdirAll(elsewhere, 0755));
        ASSERT_EQ(::symlink(c.linkTo.c_str(), downloads().c_str()), 0);

        EXPECT_TRUE(download(asset(c.digest)));
        ++runs;
        struct stat st;
        EXPECT_FALSE(::lstat(downloads().c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            << "still a link";
        EXPECT_EQ(listFolder(elsewhere), std::vector<std::string>{});
        // The broken download's part is kept, in the real folder; a temporary file is gone.
        EXPECT_EQ(testing::fileSize(part()), c.digest ? 1000 : -1);
        EXPECT_EQ(occurrences(log_->text(),
                              downloads() + " was a symbolic link, not a folder: removed it"),
                  runs)
            << log_->text();
    }
}

TEST_F(DownloadsDirTest, LeftoversOfAnEarlierRunGoAndPartsStay) {
    const std::string parts[] = {std::string(kAsset) + ".part", std::string(kAsset) + ".part.json",
                                 "tmp-1.zip.part"};
    const std::string leftovers[] = {"tmp-123.zip", "tmp-456.json",
                                     std::string(kAsset) + ".part.json.tmp789"};
    struct Case {
        const char* name;
        bool withParts;
    };
    int runs = 0;
    for (const Case& c : {Case{"parts kept", true}, Case{"only leftovers", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(mkdirAll(downloads(), 0700));
        for (const std::string& n : leftovers)
            ASSERT_FALSE(writeFile(downloads() + "/" + n, std::string(5000, 'x'), 0600));
        if (c.withParts) {
            for (const std::string& n : parts)
                ASSERT_FALSE(writeFile(downloads() + "/" + n, "p", 0600));
        }
        removeLeftoverDownloads(root_);
        ++runs;
        if (c.withParts) {
            EXPECT_EQ(listFolder(downloads()),
                      std::vector<std::string>(std::begin(parts), std::end(parts)));
        } else {
            EXPECT_FALSE(pathExists(downloads()));
        }
        EXPECT_EQ(
            occurrences(log_->text(),
                        "Removed 3 temporary download files an earlier run left in " + downloads()),
            runs)
            << log_->text();
        ASSERT_FALSE(removeAll(downloads()));
    }

    // A link in the folder's place is taken away; what it leads to is not touched.
    const std::string elsewhere = tmp_.path() + "/elsewhere";
    ASSERT_FALSE(mkdirAll(elsewhere, 0755));
    ASSERT_FALSE(writeFile(elsewhere + "/tmp-1.zip", "not ours", 0644));
    ASSERT_EQ(::symlink(elsewhere.c_str(), downloads().c_str()), 0);
    removeLeftoverDownloads(root_);
    EXPECT_FALSE(pathExists(downloads()));
    EXPECT_EQ(testing::readOr(elsewhere + "/tmp-1.zip"), "not ours");

    // Nothing to do without the folder.
    removeLeftoverDownloads(root_);
    EXPECT_EQ(listFolder(root_), std::vector<std::string>{});
}

}  // namespace
}  // namespace ov
