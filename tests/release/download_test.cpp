// Whole-file downloads: progress reports, the status of a failed answer, and the release
// service's headers on an asset's way through its API address.
#include "release/download.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/fsutil.h"
#include "core/try.h"
#include "release/release_test_support.h"
#include "test_support/file_probe.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"

namespace ov {
namespace {

using testing::listFolder;
using testing::LocalServer;
using Call = std::pair<int64_t, int64_t>;

// The end of a byte chain that keeps what it sees in memory.
class FileSink : public ByteObserver {
  public:
    // Returns an empty Error, which means success, so the sink never stops a transfer.
    Error observe(const char* data, size_t n) override {
        text.append(data, n);
        return {};
    }
    // Forgets the bytes seen so far, so that a body delivered again from its start is not appended
    // to the old one.
    void reset() override { text.clear(); }
    std::string text;
};

// A whole file fetched as every download is, into sink, with no retry.
Error fetchInto(const std::string& url, FileSink& sink, const std::string& token, bool asset,
                const ProgressFunc& progress) {
    FetchJob job;
    // If the request cannot be built, TRY returns that error before anything is fetched.
    job.request = TRY(githubRequest(url, token, asset));
    job.name = "test.bin";
    // The job holds only a pointer, so the sink must live until fetchResumable returns.
    job.observers = {&sink};
    job.progress = progress;
    // With no delays listed there is no second attempt, so a test sees the first failure at once.
    job.policy.retryDelays = {};
    FetchState st;
    return fetchResumable(job, st);
}

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Proxy settings in the environment could send the requests away from the local server.
        testing::clearProxyEnv();
        tmp_ = root_.path() + "/tmp";
        ASSERT_FALSE(mkdirAll(tmp_, 0755));
        // Temporary files go to a folder of the test's own while this object lives. A test can
        // therefore list tmp_ and know that what it finds comes from the download.
        tmpFolder_ = std::make_unique<testing::ScopedTempFolder>(tmp_);
        srv_.http().Get("/blob", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(blob_, "application/zip");
        });
        srv_.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("{\"message\":\"Not Found\"}", "application/json");
        });
        srv_.http().Get("/mib", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1 << 20, 'm'), "application/octet-stream");
        });
        // Chunked transfer sends no Content-Length, so the client cannot know the total
        // beforehand.
        srv_.http().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](size_t offset, httplib::DataSink& sink) {
                                                 // The offset grows by 50000 with each part: four
                                                 // parts make 200000 bytes, and the fifth call ends
                                                 // the body.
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

    // The second field, the API address, stays empty, so these assets are fetched from their
    // public address.
    ghAsset asset(const std::string& path, const std::string& digest = "") {
        return ghAsset{"orrin-vale-macos.zip", "", srv_.base() + path, digest};
    }

    TempDir root_;
    std::string tmp_;
    const std::string blob_ = testing::noise(100000, 3);
    std::unique_ptr<testing::ScopedTempFolder> tmpFolder_;
    // Declared last and so destroyed first: the handlers read blob_, which must still exist while
    // the server can answer.
    LocalServer srv_;
};

// ---- a whole file and its progress ----

TEST_F(DownloadTest, ProgressWithALength) {
    std::vector<std::pair<int64_t, int64_t>> calls;
    FileSink sink;
    Error e = fetchInto(srv_.base() + "/mib", sink, "", false,
                        [&](int64_t d, int64_t t) { calls.emplace_back(d, t); });
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(sink.text.size(), 1u << 20);
    // 1048576 / 32768 = 32 steps, and one more call for the start at 0.
    ASSERT_GE(calls.size(), 33u);  // at least one call per 32 KiB, plus the first
    EXPECT_EQ(calls.front(), Call(0, 1048576));
    EXPECT_EQ(calls.back(), Call(1048576, 1048576));
    for (size_t i = 1; i < calls.size(); ++i) {
        // Strictly rising: no position is reported twice, not even the last one.
        EXPECT_GT(calls[i].first, calls[i - 1].first);
        EXPECT_LE(calls[i].first - calls[i - 1].first, 32 * 1024);
        EXPECT_EQ(calls[i].second, 1048576);
    }
}

TEST_F(DownloadTest, ProgressWithoutALength) {
    std::vector<std::pair<int64_t, int64_t>> calls;
    FileSink sink;
    Error e = fetchInto(srv_.base() + "/chunked", sink, "", false,
                        [&](int64_t d, int64_t t) { calls.emplace_back(d, t); });
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(sink.text, std::string(200000, 'c'));
    ASSERT_GE(calls.size(), 2u);
    // A total of -1 stands for an unknown length, from the first call to the last.
    EXPECT_EQ(calls.front(), Call(0, -1));
    EXPECT_EQ(calls.back(), Call(200000, -1));
    for (const auto& c : calls) EXPECT_EQ(c.second, -1);
}

TEST_F(DownloadTest, NoCallbackSameDownload) {
    FileSink sink;
    Error e = fetchInto(srv_.base() + "/mib", sink, "", false, nullptr);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(sink.text, std::string(1 << 20, 'm'));
}

TEST_F(DownloadTest, NotFoundIsDownloadWithTheStatus) {
    FileSink sink;
    bool called = false;
    Error e = fetchInto(srv_.base() + "/missing", sink, "", false,
                        [&](int64_t, int64_t) { called = true; });
    // The error is made from the status line; the JSON body is not quoted.
    EXPECT_EQ(e.message(), "download 404 Not Found");
    // The body of a failed answer is not the file, so it must reach neither the progress callback
    // nor the observers.
    EXPECT_FALSE(called);
    EXPECT_TRUE(sink.text.empty());
}

TEST_F(DownloadTest, AssetThroughTheAPIAddressThenAnotherHost) {
    int port = srv_.port();
    srv_.http().Get("/api/asset", [port](const httplib::Request&, httplib::Response& res) {
        // Leads back to the same server and port under the name localhost, which makes it another
        // host to the client without a second server.
        res.set_redirect("http://localhost:" + std::to_string(port) + "/mib", 302);
    });
    ghAsset a{"x.zip", srv_.base() + "/api/asset", srv_.base() + "/mib", ""};
    DownloadTarget t = downloadTarget(a, "tok");
    // True when the target is the API address, which then has to be asked for the file's bytes
    // through the Accept header.
    ASSERT_TRUE(t.asset);
    FileSink sink;
    Error e = fetchInto(t.url, sink, "tok", t.asset, nullptr);
    ASSERT_FALSE(e) << e.message();
    auto seen = srv_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/asset");
    EXPECT_EQ(seen[0].get("Accept"), "application/octet-stream");
    EXPECT_EQ(seen[0].get("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[1].host, "localhost:" + std::to_string(port));
    EXPECT_EQ(seen[1].get("Accept"), "application/octet-stream");
    EXPECT_EQ(seen[1].get("User-Agent"), "orrin-vale-launcher");
    // The token belongs to the first host and must not follow a redirect to another one, while
    // Accept and User-Agent are sent again.
    EXPECT_FALSE(seen[1].has("Authorization"));
}

// ---- downloadVerified ----

// Only a "sha256:" digest (prefix in any case) is checked, and then it must match the whole file;
// nothing is handed over, and nothing left, when it does not.
TEST_F(DownloadTest, TheListedDigestDecidesWhatIsHandedOver) {
    const std::string hex = testing::sha256Of(blob_);
    std::string upper = hex;
    // toupper is undefined for negative values, which a plain char can have, hence the cast.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string zeros = "sha256:" + std::string(64, '0');
    // An empty digest or another algorithm is let through unchecked. A value that starts with
    // "sha256:" but is not valid hex counts as a mismatch, so a malformed listing cannot switch
    // the check off.
    const struct {
        std::string digest;
        std::string want;  // the error; "" for the file handed over
    } cases[] = {
        {"sha256:" + hex, ""},
        {"SHA256:" + upper, ""},
        {"", ""},
        {"sha512:" + std::string(128, 'f'), ""},  // not ours to check
        {zeros, "digest mismatch for asset orrin-vale-macos.zip: the release lists " + zeros +
                    ", the download is sha256:" + hex},
        {"sha256:not-hex",
         "digest mismatch for asset orrin-vale-macos.zip: the release lists "
         "sha256:not-hex, the download is sha256:" +
             hex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        std::string got;
        Error e = testing::downloadInto(asset("/blob", c.digest), &got);
        EXPECT_EQ(e.message(), c.want);
        // After a mismatch got must still be empty: the file is handed over only once the whole of
        // it has been checked.
        EXPECT_EQ(got, c.want.empty() ? blob_ : "");
        // Holds for success as well as failure: the temporary file is gone when the call returns.
        EXPECT_EQ(listFolder(tmp_), std::vector<std::string>{});
    }
}

TEST_F(DownloadTest, TheTemporaryFileIsExclusiveAndPrivate) {
    std::vector<std::string> seenNames;
    int mode = 0;
    std::string got;
    Error e = testing::downloadInto(asset("/mib"), &got, "", [&](int64_t, int64_t) {
        // The file exists only during the download, so the callback is the place to look at it.
        // The first listing that finds something is kept.
        if (!seenNames.empty()) return;
        seenNames = listFolder(tmp_);
        // With any other number of files mode stays 0, and the checks below fail.
        if (seenNames.size() == 1) mode = testing::fileMode(tmp_ + "/" + seenNames[0]);
    });
    ASSERT_FALSE(e) << e.message();
    ASSERT_EQ(seenNames.size(), 1u);
    // The name is built from a number, not from the asset's own name.
    EXPECT_TRUE(std::regex_match(seenNames[0], std::regex(R"(orrin-[0-9]+\.zip)"))) << seenNames[0];
    // Read while the download is still running, so the file is private before it is complete, not
    // just at the end.
    EXPECT_EQ(mode, 0600);
    EXPECT_EQ(listFolder(tmp_), std::vector<std::string>{});
}

TEST_F(DownloadTest, NoAssetOrNoAddress) {
    std::string got;
    EXPECT_EQ(downloadVerified(nullptr, "", nullptr, {}, nullptr).message(), "no download url");
    // No token: the public address, which is empty.
    EXPECT_EQ(testing::downloadInto({"x.zip", "api-url", "", ""}, &got).message(),
              "no download url");
    // Both calls fail before a temporary file is left behind.
    EXPECT_EQ(listFolder(tmp_), std::vector<std::string>{});
}

}  // namespace
}  // namespace ov
