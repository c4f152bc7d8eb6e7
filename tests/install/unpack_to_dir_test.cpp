// Installing a downloaded archive: a target folder that is replaced whole or not at all, the
// temporary file, the free-space check before unpacking, and digests that keep a wrong archive
// from ever touching the target.
#include "install/unpack_to_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fsutil.h"
#include "core/paths.h"
#include "release/release_test_support.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

using testing::listFolder;
using testing::LocalServer;
using testing::RawServer;

// Every file below dir with its content, "sub/name" => content.
std::map<std::string, std::string> snapshot(const std::string& dir,
                                            const std::string& prefix = "") {
    // Folder keys end in "/" and carry no content, so an empty folder still shows up and a file
    // can't pass for a folder of the same name. The prefix grows with each level: the file game in
    // MacOS is stored as "Game.app/Contents/MacOS/game". The map sorts its keys, so comparing two
    // snapshots doesn't depend on listing order.
    std::map<std::string, std::string> out;
    for (const std::string& n : listFolder(dir)) {
        std::string path = dir + "/" + n;
        if (isDirectory(path)) {
            out[prefix + n + "/"] = "";
            for (auto& [k, v] : snapshot(path, prefix + n + "/")) out[k] = v;
        } else {
            out[prefix + n] = readFile(path).value();
        }
    }
    return out;
}

// Each test gets its own root holding a temporary folder, the path of a target and a local server
// that hands out one small archive from memory. A test calls installOld() first if it wants an
// installed copy, runs downloadZipToDir, then checks the target, its parent folder and the
// temporary folder for what was left behind.
class UnpackToDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        tmp_ = root_.path() + "/tmp";
        ASSERT_FALSE(mkdirAll(tmp_, 0755));
        tmpFolder_ = std::make_unique<testing::ScopedTempFolder>(tmp_);
        // Just the path is set here. Neither install nor game exists until installOld() or a
        // download makes them, which the tests for a missing target and for a missing address rely
        // on.
        target_ = root_.path() + "/install/game";

        std::string zipPath = root_.path() + "/fixture.zip";
        ASSERT_EQ(
            testing::buildZip(
                zipPath, {testing::unixFile("Game.app/Contents/MacOS/game", "#!/bin/sh\n", 0755),
                          testing::unixFile("readme.txt", "hello"), testing::unixDir("empty/"),
                          // passed over when unpacking: it adds nothing to the disk
                          testing::unixFile("../outside.txt", std::string(1000, 'o'))}),
            "");
        // The archive is kept in memory and its file removed, so the tests can serve it, measure
        // its size and compute its digest from the same bytes.
        zip_ = readFile(zipPath).value();
        ::unlink(zipPath.c_str());

        srv_.http().Get("/zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(zip_, "application/zip");
        });
        srv_.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("{\"message\":\"Not Found\"}", "application/json");
        });
        // The status is the default success, so the download itself goes through and the failure
        // has to come from reading the archive.
        srv_.http().Get("/notzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("this is not a zip archive", "application/octet-stream");
        });
        srv_.start();
    }

    // Puts an installed game in place: two files and a folder.
    void installOld() {
        ASSERT_FALSE(mkdirAll(target_ + "/saves", 0755));
        ASSERT_FALSE(writeFile(target_ + "/.version", "1.0.61", 0644));
        ASSERT_FALSE(writeFile(target_ + "/saves/slot1", "progress", 0644));
        // expectTargetUnchanged() compares against this record, so a test must call installOld()
        // before the download it wants to check.
        old_ = snapshot(target_);
    }

    ReleaseAsset asset(const std::string& path, const std::string& digest = "") {
        return resolveAsset(ghAsset{"orrin-vale-macos.zip", "", srv_.base() + path, digest}, "");
    }

    void expectTargetUnchanged() {
        EXPECT_EQ(snapshot(target_), old_);
        // The parent is compared as a whole list. listFolder reports names with a leading dot too,
        // so a scratch folder such as .game.incoming-123 beside the target would make this fail.
        EXPECT_EQ(listFolder(root_.path() + "/install"),
                  std::vector<std::string>{"game"});  // no scratch left
    }
    void expectNoTempFile() { EXPECT_TRUE(listFolder(tmp_).empty()); }

    TempDir root_;
    std::string tmp_, target_, zip_;
    std::map<std::string, std::string> old_;
    std::unique_ptr<testing::ScopedTempFolder> tmpFolder_;
    // Declared last and so destroyed first: the /zip handler reads zip_ through this, and zip_ has
    // to outlive the server.
    LocalServer srv_;
};

TEST_F(UnpackToDirTest, ReplacesTheTargetWithExactlyTheArchive) {
    installOld();
    ReleaseAsset a = asset("/zip");
    std::vector<std::pair<int64_t, int64_t>> calls;
    Error e =
        downloadZipToDir(&a, target_, "", [&](int64_t d, int64_t t) { calls.emplace_back(d, t); });
    ASSERT_FALSE(e) << e.message();
    // Nothing from installOld() is in this map: .version and saves/slot1 must be gone, since the
    // target is replaced and not merged into. The entry ../outside.txt is missing too, because
    // unpacking passes it over.
    std::map<std::string, std::string> want = {
        {"Game.app/", ""},
        {"Game.app/Contents/", ""},
        {"Game.app/Contents/MacOS/", ""},
        {"Game.app/Contents/MacOS/game", "#!/bin/sh\n"},
        {"empty/", ""},
        {"readme.txt", "hello"},
    };
    EXPECT_EQ(snapshot(target_), want);
    struct stat st;
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // umask() can't be read without setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the target folder must have mode 0755, with 027 it must have 0750; a folder left
    // at a private 0700 would fail under either.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    ASSERT_FALSE(calls.empty());
    // Progress starts with a report of 0 bytes and ends with the full archive size, counted in
    // downloaded bytes and not in unpacked ones. The totals passed along are recorded but not
    // compared.
    EXPECT_EQ(calls.front().first, 0);
    EXPECT_EQ(calls.back().first, static_cast<int64_t>(zip_.size()));
    expectNoTempFile();
    EXPECT_EQ(listFolder(root_.path() + "/install"), std::vector<std::string>{"game"});
}

TEST_F(UnpackToDirTest, CreatesAMissingTargetAndParents) {
    ReleaseAsset a = asset("/zip");
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(readFile(target_ + "/readme.txt").value(), "hello");
}

TEST_F(UnpackToDirTest, NotFoundLeavesTheTargetAndNoTemporaryFile) {
    installOld();
    ReleaseAsset a = asset("/missing");
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    EXPECT_EQ(e.message(), "download 404 Not Found");
    expectTargetUnchanged();
    expectNoTempFile();
}

TEST_F(UnpackToDirTest, ABodyCutShortLeavesTheTarget) {
    installOld();
    // The header promises 100000 bytes and 5000 arrive, so the client can tell that the body is
    // incomplete even though the status was 200.
    RawServer cut([](int fd, const std::string&) {
        RawServer::sendAll(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'p'));
    });
    ReleaseAsset a = resolveAsset({"orrin-vale-macos.zip", "", cut.base() + "/zip", ""}, "");
    DownloadOptions quick;
    // A single delay of zero keeps a retry from slowing the test down.
    quick.policy.retryDelays = {std::chrono::milliseconds(0)};
    Error e = downloadZipToDir(&a, target_, "", nullptr, {}, quick);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("GET " + cut.base() + "/zip"), std::string::npos) << e.message();
    expectTargetUnchanged();
    expectNoTempFile();
}

TEST_F(UnpackToDirTest, NotAZipLeavesTheTargetUntouched) {
    installOld();
    ReleaseAsset a = asset("/notzip");
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "zip: not a valid zip file");
    expectTargetUnchanged();
    expectNoTempFile();
}

// The free space is asked of the folder that will hold the new copy, before anything is
// unpacked; too little leaves the installed copy and no scratch folder. What counts is what
// unpacking adds: the files written, not the archive already on disk nor entries passed over.
// (The archive's own room is asked of the temporary folder first, which has plenty here.)
TEST_F(UnpackToDirTest, TooLittleFreeSpaceFailsBeforeUnpacking) {
    installOld();
    ReleaseAsset a = asset("/zip");
    std::vector<std::string> asked;
    // 10 bytes for the script and 5 for the readme make 15. The 1000 bytes of ../outside.txt don't
    // count, as that entry is never written.
    const uint64_t needed = std::string("#!/bin/sh\n").size() + std::string("hello").size();
    const struct {
        uint64_t free;
        const char* release;
        std::string want;
    } cases[] = {
        {needed - 1, "v1.2.0",
         "not enough disk space for v1.2.0: needs 15 B, 14 B free on " + dirName(target_)},
        {needed - 1, "", "not enough disk space: needs 15 B, 14 B free on " + dirName(target_)},
        {needed, "v1.2.0", ""},
    };
    // The order of the cases matters: the two that fail come first and need the old copy still in
    // place, while the last one has exactly the 15 bytes needed, succeeds and replaces it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        UnpackOptions opts{c.release, [&](const std::string& path) -> Result<uint64_t> {
                               asked.push_back(path);
                               // The temporary folder reports 2^40 bytes free, so the check for
                               // the archive's own room passes and the number under test decides
                               // the result.
                               return path == tmp_ ? uint64_t(1) << 40 : c.free;
                           }};
        Error e = downloadZipToDir(&a, target_, "", nullptr, opts);
        EXPECT_EQ(e.message(), c.want);
        if (e) expectTargetUnchanged();
        EXPECT_EQ(listFolder(dirName(target_)), std::vector<std::string>{"game"});
        expectNoTempFile();
    }
    // Each run asks twice, first about the temporary folder and then about the target's parent, so
    // three runs give six entries. The failing runs ask both questions as well, since it is the
    // second answer that stops them.
    std::vector<std::string> want;
    for (int i = 0; i < 3; ++i) want.insert(want.end(), {tmp_, dirName(target_)});
    EXPECT_EQ(asked, want);
}

TEST(FreeDiskSpace, ReadsTheFileSystemOrFails) {
    TempDir dir;
    Result<uint64_t> free = freeDiskSpace(dir.path());
    ASSERT_TRUE(free.ok()) << free.error().message();
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(freeDiskSpace(dir.path() + "/missing").error().message(),
              "statfs " + dir.path() + "/missing: no such file or directory");
}

TEST_F(UnpackToDirTest, DigestMismatchNamesTheAssetAndBothDigests) {
    installOld();
    std::string wrong = "sha256:" + std::string(64, '0');
    ReleaseAsset a = asset("/zip", wrong);
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    ASSERT_TRUE(e);
    // The whole message is compared: it has to name the asset, the digest the release lists and
    // the digest of the bytes that arrived, computed here from the served archive.
    EXPECT_EQ(e.message(), "digest mismatch for asset orrin-vale-macos.zip: the release lists " +
                               wrong + ", the download is sha256:" + testing::sha256Of(zip_));
    expectTargetUnchanged();
    expectNoTempFile();
}

TEST_F(UnpackToDirTest, NoAssetOrNoAddress) {
    EXPECT_EQ(downloadZipToDir(nullptr, target_, "", nullptr).message(), "no download url");
    // This asset has an API address but no public one, and without a token the API address isn't
    // used, so nothing is left to download from.
    ReleaseAsset empty = resolveAsset({"x.zip", "api-url", "", ""}, "");
    EXPECT_EQ(downloadZipToDir(&empty, target_, "", nullptr).message(),
              "no download url");  // no token: public address
    // The refusal comes before any folder is made, so even the target's parent must not exist.
    EXPECT_FALSE(pathExists(root_.path() + "/install"));
    expectNoTempFile();
}

// Leftovers of an earlier swap may be another process's work in progress: a download never
// touches them (the launcher cleans up at start, under its root folder's lock).
TEST_F(UnpackToDirTest, LeavesOtherScratchFoldersAlone) {
    installOld();
    std::string parent = root_.path() + "/install";
    ASSERT_FALSE(mkdirAll(parent + "/.game.incoming-123/half", 0755));
    ASSERT_FALSE(writeFile(parent + "/.game.incoming-123/half/file", "being unpacked", 0644));
    ASSERT_FALSE(mkdirAll(parent + "/.game.previous-456/old", 0755));
    ReleaseAsset a = asset("/zip");
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    ASSERT_FALSE(e) << e.message();
    // Both leftovers follow the naming of scratch folders for this very target, so a clean-up by
    // name pattern would take them. The exact list also shows that the download's own scratch
    // folder is gone.
    EXPECT_EQ(listFolder(parent),
              (std::vector<std::string>{".game.incoming-123", ".game.previous-456", "game"}));
    EXPECT_EQ(readFile(parent + "/.game.incoming-123/half/file").value(), "being unpacked");
    EXPECT_TRUE(pathExists(target_ + "/readme.txt"));
}

}  // namespace
}  // namespace ov
