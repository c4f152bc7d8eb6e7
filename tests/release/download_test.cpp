// Asset downloads: progress reports, the temporary file, digest
// checks, and a target folder that is replaced whole or not at all.
#include "release/download.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include "core/fsutil.h"
#include "core/paths.h"
#include "install/unpack_to_dir.h"
#include "release/release_test_support.h"
#include "test_support/temp_dir.h"
#include "test_support/zip_builder.h"

namespace ov {
namespace {

using testing::LocalServer;
using testing::RawServer;

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every file below dir with its content, "sub/name" => content.
std::map<std::string, std::string> snapshot(const std::string& dir,
                                            const std::string& prefix = "") {
    std::map<std::string, std::string> out;
    for (const std::string& n : listDir(dir)) {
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

std::string sha256Hex(const std::string& data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    std::string out;
    char buf[3];
    for (unsigned char c : md) {
        snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

using Call = std::pair<int64_t, int64_t>;

class FileSink : public Writer {
  public:
    Error write(const char* data, size_t n) override {
        text.append(data, n);
        return {};
    }
    std::string text;
};

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        tmp_ = root_.path() + "/tmp";
        ASSERT_FALSE(mkdirAll(tmp_, 0755));
        tmpFolder_ = std::make_unique<testing::ScopedTempFolder>(tmp_);
        target_ = root_.path() + "/install/game";

        std::string zipPath = root_.path() + "/fixture.zip";
        ASSERT_EQ(
            testing::buildZip(
                zipPath, {testing::unixFile("Game.app/Contents/MacOS/game", "#!/bin/sh\n", 0755),
                          testing::unixFile("readme.txt", "hello"), testing::unixDir("empty/"),
                          // passed over when unpacking: it adds nothing to the disk
                          testing::unixFile("../outside.txt", std::string(1000, 'o'))}),
            "");
        zip_ = readFile(zipPath).value();
        ::unlink(zipPath.c_str());

        srv_.http().Get("/zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(zip_, "application/zip");
        });
        srv_.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("{\"message\":\"Not Found\"}", "application/json");
        });
        srv_.http().Get("/notzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("this is not a zip archive", "application/octet-stream");
        });
        srv_.http().Get("/mib", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1 << 20, 'm'), "application/octet-stream");
        });
        srv_.http().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= 200000) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 std::string part(50000, 'c');
                                                 return sink.write(part.data(), part.size());
                                             });
        });
        srv_.start();
    }

    // Puts an installed game in place: two files and a folder.
    void installOld() {
        ASSERT_FALSE(mkdirAll(target_ + "/saves", 0755));
        ASSERT_FALSE(writeFile(target_ + "/.version", "1.0.61", 0644));
        ASSERT_FALSE(writeFile(target_ + "/saves/slot1", "progress", 0644));
        old_ = snapshot(target_);
    }

    ghAsset asset(const std::string& path, const std::string& digest = "") {
        return ghAsset{"orrin-vale-macos.zip", "", srv_.base() + path, digest};
    }

    void expectTargetUnchanged() {
        EXPECT_EQ(snapshot(target_), old_);
        EXPECT_EQ(listDir(root_.path() + "/install"),
                  std::vector<std::string>{"game"});  // no scratch left
    }
    void expectNoTempFile() { EXPECT_TRUE(listDir(tmp_).empty()); }

    TempDir root_;
    std::string tmp_, target_, zip_;
    std::map<std::string, std::string> old_;
    std::unique_ptr<testing::ScopedTempFolder> tmpFolder_;
    LocalServer srv_;
};

// ---- httpGetFile and progress ----

TEST_F(DownloadTest, ProgressWithALength) {
    std::vector<std::pair<int64_t, int64_t>> calls;
    FileSink sink;
    Error e = httpGetFile(srv_.base() + "/mib", sink, "", false,
                          [&](int64_t d, int64_t t) { calls.emplace_back(d, t); });
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(sink.text.size(), 1u << 20);
    ASSERT_GE(calls.size(), 33u);  // at least one call per 32 KiB, plus the first
    EXPECT_EQ(calls.front(), Call(0, 1048576));
    EXPECT_EQ(calls.back(), Call(1048576, 1048576));
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GT(calls[i].first, calls[i - 1].first);
        EXPECT_LE(calls[i].first - calls[i - 1].first, 32 * 1024);
        EXPECT_EQ(calls[i].second, 1048576);
    }
}

TEST_F(DownloadTest, ProgressWithoutALength) {
    std::vector<std::pair<int64_t, int64_t>> calls;
    FileSink sink;
    Error e = httpGetFile(srv_.base() + "/chunked", sink, "", false,
                          [&](int64_t d, int64_t t) { calls.emplace_back(d, t); });
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(sink.text, std::string(200000, 'c'));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), Call(0, -1));
    EXPECT_EQ(calls.back(), Call(200000, -1));
    for (const auto& c : calls) EXPECT_EQ(c.second, -1);
}

TEST_F(DownloadTest, NoCallbackSameDownload) {
    FileSink sink;
    Error e = httpGetFile(srv_.base() + "/mib", sink, "", false, nullptr);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(sink.text, std::string(1 << 20, 'm'));
}

TEST_F(DownloadTest, NotFoundIsDownloadWithTheStatus) {
    FileSink sink;
    bool called = false;
    Error e = httpGetFile(srv_.base() + "/missing", sink, "", false,
                          [&](int64_t, int64_t) { called = true; });
    EXPECT_EQ(e.message(), "download 404 Not Found");
    EXPECT_FALSE(called);
    EXPECT_TRUE(sink.text.empty());
}

TEST_F(DownloadTest, AssetThroughTheAPIAddressThenAnotherHost) {
    int port = srv_.port();
    srv_.http().Get("/api/asset", [port](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://localhost:" + std::to_string(port) + "/mib", 302);
    });
    ghAsset a{"x.zip", srv_.base() + "/api/asset", srv_.base() + "/mib", ""};
    DownloadTarget t = downloadTarget(a, "tok");
    ASSERT_TRUE(t.asset);
    FileSink sink;
    Error e = httpGetFile(t.url, sink, "tok", t.asset, nullptr);
    ASSERT_FALSE(e) << e.message();
    auto seen = srv_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/asset");
    EXPECT_EQ(seen[0].get("Accept"), "application/octet-stream");
    EXPECT_EQ(seen[0].get("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[1].host, "localhost:" + std::to_string(port));
    EXPECT_EQ(seen[1].get("Accept"), "application/octet-stream");
    EXPECT_EQ(seen[1].get("User-Agent"), "orrin-vale-launcher");
    EXPECT_FALSE(seen[1].has("Authorization"));
}

// ---- downloadZipToDir ----

TEST_F(DownloadTest, ReplacesTheTargetWithExactlyTheArchive) {
    installOld();
    ghAsset a = asset("/zip");
    std::vector<std::pair<int64_t, int64_t>> calls;
    Error e =
        downloadZipToDir(&a, target_, "", [&](int64_t d, int64_t t) { calls.emplace_back(d, t); });
    ASSERT_FALSE(e) << e.message();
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
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().first, 0);
    EXPECT_EQ(calls.back().first, static_cast<int64_t>(zip_.size()));
    expectNoTempFile();
    EXPECT_EQ(listDir(root_.path() + "/install"), std::vector<std::string>{"game"});
}

TEST_F(DownloadTest, CreatesAMissingTargetAndParents) {
    ghAsset a = asset("/zip");
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(readFile(target_ + "/readme.txt").value(), "hello");
}

TEST_F(DownloadTest, TheTemporaryFileIsExclusiveAndPrivate) {
    ghAsset a = asset("/mib");  // not a zip: the download completes, unpacking fails
    installOld();
    std::vector<std::string> seenNames;
    mode_t mode = 0;
    Error e = downloadZipToDir(&a, target_, "", [&](int64_t, int64_t) {
        if (!seenNames.empty()) return;
        seenNames = listDir(tmp_);
        struct stat st;
        if (seenNames.size() == 1 && ::stat((tmp_ + "/" + seenNames[0]).c_str(), &st) == 0)
            mode = st.st_mode & 07777;
    });
    ASSERT_TRUE(e);
    ASSERT_EQ(seenNames.size(), 1u);
    EXPECT_TRUE(std::regex_match(seenNames[0], std::regex(R"(orrin-[0-9]+\.zip)"))) << seenNames[0];
    EXPECT_EQ(mode, 0600u);
    expectNoTempFile();
}

TEST_F(DownloadTest, NotFoundLeavesTheTargetAndNoTemporaryFile) {
    installOld();
    ghAsset a = asset("/missing");
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    EXPECT_EQ(e.message(), "download 404 Not Found");
    expectTargetUnchanged();
    expectNoTempFile();
}

TEST_F(DownloadTest, ABodyCutShortLeavesTheTarget) {
    installOld();
    RawServer cut([](int fd, const std::string&) {
        RawServer::sendAll(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'p'));
    });
    ghAsset a{"orrin-vale-macos.zip", "", cut.base() + "/zip", ""};
    DownloadOptions quick;
    quick.policy.retryDelays = {std::chrono::milliseconds(0)};
    Error e = downloadZipToDir(&a, target_, "", nullptr, {}, quick);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("GET " + cut.base() + "/zip"), std::string::npos) << e.message();
    expectTargetUnchanged();
    expectNoTempFile();
}

TEST_F(DownloadTest, NotAZipLeavesTheTargetUntouched) {
    installOld();
    ghAsset a = asset("/notzip");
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
TEST_F(DownloadTest, TooLittleFreeSpaceFailsBeforeUnpacking) {
    installOld();
    ghAsset a = asset("/zip");
    std::vector<std::string> asked;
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        UnpackOptions opts{c.release, [&](const std::string& path) -> Result<uint64_t> {
                               asked.push_back(path);
                               return path == tmp_ ? uint64_t(1) << 40 : c.free;
                           }};
        Error e = downloadZipToDir(&a, target_, "", nullptr, opts);
        EXPECT_EQ(e.message(), c.want);
        if (e) expectTargetUnchanged();
        EXPECT_EQ(listDir(dirName(target_)), std::vector<std::string>{"game"});
        expectNoTempFile();
    }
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

TEST_F(DownloadTest, DigestMatches) {
    installOld();
    std::string upper = sha256Hex(zip_);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& digest : {"sha256:" + sha256Hex(zip_), "SHA256:" + upper}) {
        ghAsset a = asset("/zip", digest);
        Error e = downloadZipToDir(&a, target_, "", nullptr);
        ASSERT_FALSE(e) << digest << ": " << e.message();
        EXPECT_EQ(readFile(target_ + "/readme.txt").value(), "hello");
    }
}

TEST_F(DownloadTest, DigestMismatchNamesTheAssetAndBothDigests) {
    installOld();
    std::string wrong = "sha256:" + std::string(64, '0');
    ghAsset a = asset("/zip", wrong);
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "digest mismatch for asset orrin-vale-macos.zip: the release lists " +
                               wrong + ", the download is sha256:" + sha256Hex(zip_));
    expectTargetUnchanged();
    expectNoTempFile();
}

TEST_F(DownloadTest, AMalformedSha256DigestNeverMatches) {
    installOld();
    ghAsset a = asset("/zip", "sha256:not-hex");
    EXPECT_TRUE(downloadZipToDir(&a, target_, "", nullptr));
    expectTargetUnchanged();
}

TEST_F(DownloadTest, OtherAlgorithmsAreNotVerified) {
    ghAsset a = asset("/zip", "sha512:" + std::string(128, 'f'));
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(readFile(target_ + "/readme.txt").value(), "hello");
}

TEST_F(DownloadTest, NoAssetOrNoAddress) {
    EXPECT_EQ(downloadZipToDir(nullptr, target_, "", nullptr).message(), "no download url");
    ghAsset empty{"x.zip", "api-url", "", ""};
    EXPECT_EQ(downloadZipToDir(&empty, target_, "", nullptr).message(),
              "no download url");  // no token: public address
    EXPECT_FALSE(pathExists(root_.path() + "/install"));
    expectNoTempFile();
}

// Leftovers of an earlier swap may be another process's work in progress: a download never
// touches them (the launcher cleans up at start, under its root folder's lock).
TEST_F(DownloadTest, LeavesOtherScratchFoldersAlone) {
    installOld();
    std::string parent = root_.path() + "/install";
    ASSERT_FALSE(mkdirAll(parent + "/.game.incoming-123/half", 0755));
    ASSERT_FALSE(writeFile(parent + "/.game.incoming-123/half/file", "being unpacked", 0644));
    ASSERT_FALSE(mkdirAll(parent + "/.game.previous-456/old", 0755));
    ghAsset a = asset("/zip");
    Error e = downloadZipToDir(&a, target_, "", nullptr);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(listDir(parent),
              (std::vector<std::string>{".game.incoming-123", ".game.previous-456", "game"}));
    EXPECT_EQ(readFile(parent + "/.game.incoming-123/half/file").value(), "being unpacked");
    EXPECT_TRUE(pathExists(target_ + "/readme.txt"));
}

}  // namespace
}  // namespace ov
