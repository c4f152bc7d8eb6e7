// A streamed first install run in process against the release server, as the launcher runs it,
// so the connections that share out a large file's pieces also run under the race checker.
#include "install/stream_install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/fsutil.h"
#include "core/new_file.h"
#include "core/paths.h"
#include "release/chunk_index.h"
#include "release/release_test_support.h"
#include "rootdir/root_names.h"
#include "test_support/file_probe.h"
#include "test_support/release_server.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"

namespace ov {
namespace {

using testing::fileMode;
using testing::readOr;

constexpr const char* kAsset = "orrin-vale-linux.zip";
constexpr const char* kPack = "data/pack.bin";

class StreamInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::clearProxyEnv();
        tmpFolder_ = std::make_unique<testing::ScopedTempFolder>(tmp_.path());
        root_ = tmp_.path() + "/root";
        ASSERT_FALSE(mkdirAll(root_, 0755));
        // A pack of 6 MiB, half incompressible and half text, that pack-release cuts into chunks,
        // and a few small files beside it.
        std::string text;
        while (text.size() < (3u << 20)) text += "the lantern on the north road. ";
        files_[kPack] = testing::noise(3 << 20, 5) + text.substr(0, 3 << 20);
        files_["OrrinVale"] = "#!/bin/sh\necho game\n";
        for (int i = 0; i < 12; ++i) {
            files_["data/small/" + std::to_string(i)] = testing::noise(20000, uint32_t(i + 9));
        }
        const std::string src = tmp_.path() + "/src", out = tmp_.path() + "/releases/o/r/v1";
        for (const auto& [name, data] : files_) {
            ASSERT_FALSE(mkdirAll(dirName(src + "/" + name), 0755));
            ASSERT_FALSE(writeFile(src + "/" + name, data, 0644));
        }
        ASSERT_FALSE(mkdirAll(out, 0755));
        ASSERT_EQ(std::system((std::string(OV_PACK_RELEASE_PATH) + " --game '" + src + "' --out '" +
                               out + "' --system linux >/dev/null")
                                  .c_str()),
                  0);
        archiveSize_ = readOr(out + "/" + kAsset).size();
        Result<FileManifest> m = decodeManifest(readOr(out + "/" + kAsset + ".files.json"));
        ASSERT_TRUE(m) << m.error().message();
        manifest_ = std::move(*m);
        // The chunk lists, as the launcher fills them in from the index before it streams.
        const std::string index = readOr(out + "/" + kAsset + ".chunks");
        for (ManifestEntry& e : manifest_.entries) {
            if (e.chunkList.size == 0) continue;
            Result<std::vector<ManifestChunk>> chunks = chunksFromSlice(
                e, std::string_view(index).substr(e.chunkList.offset, e.chunkList.size),
                manifest_.archiveSize);
            ASSERT_TRUE(chunks) << chunks.error().message();
            e.chunks = std::move(*chunks);
            if (e.name == kPack) pack_ = e;
        }
        ASSERT_GT(pack_.chunks.size(), 20u);
        log_ = std::make_unique<testing::LogCapture>(tmp_.path() + "/log");
    }
    void TearDown() override { log_.reset(); }

    void serve(std::function<int(const std::string&)> failWith = {}) {
        server_.setFolder(tmp_.path() + "/releases");
        server_.serve({.failWith = std::move(failWith)});
    }

    Error install(StreamOutcome* out) {
        StreamInstall job;
        job.root = root_;
        job.dir = root_ + "/game";
        job.release = "v1";
        const std::string url = server_->apiRoot() + "/o/r/releases/download/v1/" + kAsset;
        job.source.parts = {{newGetRequest(url).value(), kAsset, archiveSize_}};
        job.manifest = &manifest_;
        job.policy.retryDelays = {};
        job.progress = [this](int64_t done, int64_t total) {
            lastDone_ = done;
            lastTotal_ = total;
        };
        return streamInstall(job, out);
    }

    TempDir tmp_;
    std::unique_ptr<testing::ScopedTempFolder> tmpFolder_;
    std::unique_ptr<testing::LogCapture> log_;
    testing::TestReleaseServer server_;
    std::string root_;
    std::map<std::string, std::string> files_;
    uint64_t archiveSize_ = 0;
    FileManifest manifest_;
    ManifestEntry pack_;
    std::atomic<int64_t> lastDone_{0}, lastTotal_{0};
};

// The archive's end and the first two runs (pieces of the pack, the largest) are answered, and
// later requests fail a moment after, so the first attempt fails with part of the pack written.
// The next keeps every chunk it holds, fetches only the others, and drops folders nothing fills.
TEST_F(StreamInstallTest, ALargeFileComesInPiecesAndAFailureKeepsItsWrittenChunks) {
    std::atomic<int> requests{0};
    serve([&](const std::string&) {
        if (++requests <= 3) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return 500;
    });
    StreamOutcome how;
    ASSERT_TRUE(install(&how));
    EXPECT_FALSE(pathExists(root_ + "/game"));
    const std::string partial = readOr(root_ + "/" + kStreamScratchName + "/" + kPack);
    ASSERT_EQ(partial.size(), pack_.size);
    std::vector<ByteRange> held;  // the data of the chunks written
    for (const ManifestChunk& c : pack_.chunks) {
        if (partial.compare(c.offset, c.size, files_[kPack], c.offset, c.size) == 0)
            held.push_back({c.dataOffset, c.dataOffset + c.dataSize});
    }
    ASSERT_GT(held.size(), 0u);
    ASSERT_LT(held.size(), pack_.chunks.size());
    EXPECT_EQ(fileMode(root_ + "/" + kStreamScratchName + "/" + kPack) & 0777, 0600u);

    // Folders of an earlier attempt for another release, which this one does not have.
    const std::string scratch = root_ + "/" + kStreamScratchName;
    ASSERT_FALSE(mkdirAll(scratch + "/data/gone/deeper", 0755));
    ASSERT_FALSE(mkdirAll(scratch + "/old", 0755));

    serve();
    ASSERT_FALSE(install(&how)) << log_->text();
    for (const auto& [name, data] : files_) {
        EXPECT_TRUE(readOr(root_ + "/game/" + name) == data) << name << " differs";
    }
    EXPECT_FALSE(pathExists(root_ + "/game/data/gone"));
    EXPECT_FALSE(pathExists(root_ + "/game/old"));
    EXPECT_EQ(fileMode(root_ + "/game/" + kPack) & 0777, 0644u & ~currentUmask());
    for (const relserver::SeenRequest& r : server_->requestsSeen()) {
        unsigned long long a = 0, b = 0;
        ASSERT_EQ(std::sscanf(r.range.c_str(), "bytes=%llu-%llu", &a, &b), 2) << r.range;
        // The directory is read again as one tail of the archive, which may take in the end of
        // the last entry's data.
        if (b + 1 == archiveSize_) continue;
        for (const ByteRange& h : held) {
            EXPECT_TRUE(b < h.begin || a >= h.end)
                << "bytes " << a << "-" << b << " fetched a written chunk again";
        }
    }
    EXPECT_EQ(lastDone_.load(), lastTotal_.load());
    EXPECT_NE(log_->text().find("and the checked chunks of 1 more"), std::string::npos)
        << log_->text();
    EXPECT_FALSE(pathExists(root_ + "/" + kStreamScratchName));
}

// A chunk whose bytes are not what the manifest lists stops the install and names the file, so
// the manifest is set aside instead of the install failing the same way at every start.
TEST_F(StreamInstallTest, AChunkThatDoesNotMatchNamesItsFile) {
    for (ManifestEntry& e : manifest_.entries) {
        if (e.name == kPack) e.chunks[3].sha256 = std::string(64, '0');
    }
    serve();
    StreamOutcome how;
    Error e = install(&how);
    ASSERT_TRUE(e);
    EXPECT_NE(e.message().find("does not match the manifest"), std::string::npos) << e.message();
    EXPECT_EQ(how.disagreeing, kPack);
    EXPECT_FALSE(pathExists(root_ + "/game"));
}

}  // namespace
}  // namespace ov
