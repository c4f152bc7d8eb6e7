// The room a game download needs where it is written: the free space is asked before a byte
// is written, and a disk that fills up ends the download in plain words, keeping nothing.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "install/unpack_to_dir.h"
#include "release/release_test_support.h"
#include "test_support/file_probe.h"
#include "test_support/release_server.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

using relserver::DownloadFaults;
using testing::listFolder;

constexpr const char* kAsset = "orrin-vale-linux.zip";

// Fails the download with the file system's "no space left" once `after` bytes have gone by, as
// a write into a full disk does.
class DiskFillsUp : public ByteObserver {
  public:
    explicit DiskFillsUp(int64_t after) : left_(after) {}
    Error observe(const char*, size_t n) override {
        left_ -= int64_t(n);
        return left_ < 0 ? errnoError("write", "the part", ENOSPC) : Error();
    }
    void reset() override {}

  private:
    int64_t left_;
};

class DownloadRoomTest : public ::testing::Test {
  protected:
    // A game archive of about 200 KiB, stored, so the disk fills up inside its data.
    std::string zipBytes() {
        testing::ZipEntry big = testing::unixFile("OrrinVale", testing::noise(200 * 1024, 4), 0755);
        big.store = true;
        const std::string zipPath = tmp_.path() + "/build.zip";
        EXPECT_EQ(testing::buildZip(zipPath, {big, testing::unixFile("readme.txt", "hello")}), "");
        return readFile(zipPath).value();
    }
    void SetUp() override {
        testing::clearProxyEnv();
        tmpFolder_ = std::make_unique<testing::ScopedTempFolder>(tmp_.path() + "/tmp");
        ASSERT_FALSE(mkdirAll(tmp_.path() + "/tmp", 0755));
        root_ = tmp_.path() + "/root";
        ASSERT_FALSE(mkdirAll(root_, 0755));
        zip_ = zipBytes();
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
    Error download(const ghAsset& a, const FreeSpaceFunc& free = nullptr,
                   std::vector<ByteObserver*> observers = {}, const ProgressFunc& progress = {}) {
        DownloadOptions opts;
        opts.resumeDir = downloads();
        opts.policy.retryDelays = {};
        opts.observers = std::move(observers);
        const ReleaseAsset resolved = resolveAsset(a, "");
        return downloadZipToDir(&resolved, root_ + "/game", "", progress,
                                {.release = "v9", .freeSpace = free}, opts);
    }
    std::string downloads() const { return root_ + "/.downloads"; }
    std::string part() const { return downloads() + "/" + kAsset + ".part"; }

    TempDir tmp_;
    std::unique_ptr<testing::ScopedTempFolder> tmpFolder_;
    std::string root_, zip_;
    testing::TestReleaseServer server_;
    std::unique_ptr<testing::LogCapture> log_;
};

// The free space is asked of the downloads folder before a byte is written: by the size the
// release lists, by the length the answer announces, and for what a part still lacks.
TEST_F(DownloadRoomTest, AnArchiveThatCannotFitIsNotDownloaded) {
    const int64_t size = int64_t(zip_.size());
    const std::string tooBig = "not enough disk space for v9: needs " + binarySize(uint64_t(size)) +
                               ", " + binarySize(uint64_t(size - 1)) + " free on " + downloads();
    struct Case {
        const char* name;
        int64_t listedSize;
        int requests;
    };
    const Case cases[] = {
        {"listed size", size, 0},
        {"announced length", -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve();
        std::vector<std::string> asked;
        Error e = download(asset(true, c.listedSize), [&](const std::string& path) {
            asked.push_back(path);
            return Result<uint64_t>(uint64_t(size - 1));
        });
        EXPECT_EQ(e.message(), tooBig);
        EXPECT_EQ(asked, std::vector<std::string>{downloads()});
        EXPECT_EQ(server_->contentRequests(), c.requests);
        EXPECT_EQ(listFolder(root_), std::vector<std::string>{}) << "nothing may be left";
    }

    // A part that holds half needs room for the other half only; without that room it goes too,
    // so that it cannot keep the disk full.
    const uint64_t rest = uint64_t(size - size / 2);
    for (uint64_t free : {rest - 1, rest}) {
        SCOPED_TRACE(free);
        DownloadFaults cut;
        cut.cutAtByte = size / 2;
        serve(cut);
        ASSERT_TRUE(download(asset(true, size)));
        ASSERT_EQ(testing::fileSize(part()), size / 2);
        serve();
        Error e = download(asset(true, size), [&](const std::string& path) {
            return Result<uint64_t>(path == downloads() ? free : uint64_t(1) << 40);
        });
        if (free < rest) {
            EXPECT_EQ(e.message(), "not enough disk space for v9: needs " + binarySize(rest) +
                                       ", " + binarySize(free) + " free on " + downloads());
            EXPECT_EQ(server_->contentRequests(), 0);
            EXPECT_EQ(listFolder(root_), std::vector<std::string>{});
        } else {
            ASSERT_FALSE(e) << e.message();
            EXPECT_EQ(testing::readOr(root_ + "/game/readme.txt"), "hello");
        }
    }
}

// A disk that fills up while the archive arrives ends the download in plain words, and takes the
// part and its record with it so that the disk is not left full.
TEST_F(DownloadRoomTest, ADiskThatFillsUpEndsTheDownloadAndKeepsNothing) {
    const int64_t size = int64_t(zip_.size());
    struct Case {
        const char* name;
        bool digest;
        uint64_t freeAfter;  // what the disk has once the part is gone
        std::string want;
    };
    const Case cases[] = {
        {"part, too small", true, 100000,
         "not enough disk space for v9: needs " + binarySize(uint64_t(size)) +
             ", 97.7 KB free on " + downloads()},
        {"temporary file, filled by someone else", false, uint64_t(1) << 40,
         "not enough disk space for v9: the disk holding " + downloads() +
             " filled up during the download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve();
        DiskFillsUp full(100000);
        bool checking = true;  // the check before the download finds room
        Error e = download(
            asset(c.digest),
            [&](const std::string&) {
                return Result<uint64_t>(checking ? uint64_t(1) << 40 : c.freeAfter);
            },
            {&full}, [&](int64_t done, int64_t) { checking = done == 0; });
        EXPECT_EQ(e.message(), c.want);
        EXPECT_EQ(listFolder(root_), std::vector<std::string>{}) << "part or folder left";
    }
}

}  // namespace
}  // namespace ov
