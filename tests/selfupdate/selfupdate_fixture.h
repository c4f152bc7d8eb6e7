// Shared scaffolding for the self-update tests: a root folder with a stand-in launcher
// executable, a folder of releases served by the release server on 127.0.0.1, and the log
// captured into a file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "release/github.h"
#include "test_support/file_probe.h"
#include "test_support/log_capture.h"
#include "test_support/release_server.h"
#include "test_support/temp_dir.h"
#include "test_support/zip_builder.h"

namespace ov::testing {

// Captures every log line written while it lives.
class SelfUpdateTest : public ::testing::Test {
  protected:
    static constexpr const char* kOwner = "Maelbrook";
    static constexpr const char* kRepo = "orrin-vale";
    static constexpr const char* kRunning = "#!/bin/sh\necho running launcher\n";

    void SetUp() override {
        root_ = joinPath(tmp_.path(), "root");
        releases_ = joinPath(tmp_.path(), "releases");
        ASSERT_FALSE(mkdirAll(root_, 0755));
        ASSERT_FALSE(mkdirAll(releases_, 0755));
        exe_ = joinPath(root_, "orrin-vale-launcher");
        ASSERT_FALSE(writeFile(exe_, kRunning, 0755));
    }

    // Adds an asset file to a release folder; a zip when entries are given.
    void addZipAsset(const std::string& tag, const std::string& name,
                     const std::vector<ZipEntry>& entries) {
        std::string dir = tagDir(tag);
        ASSERT_FALSE(mkdirAll(dir, 0755));
        ASSERT_EQ(buildZip(joinPath(dir, name), entries), "");
    }
    void addRawAsset(const std::string& tag, const std::string& name, const std::string& bytes) {
        std::string dir = tagDir(tag);
        ASSERT_FALSE(mkdirAll(dir, 0755));
        ASSERT_FALSE(writeFile(joinPath(dir, name), bytes, 0644));
    }
    std::string tagDir(const std::string& tag) const {
        return joinPath(joinPath(joinPath(releases_, kOwner), kRepo), tag);
    }

    void startServer(const std::string& token = "") {
        server_.setFolder(releases_);
        server_.serve({.token = token});
    }
    void TearDown() override { server_.reset(); }

    ghRelease latest(const std::string& token = "") {
        Result<ghRelease> rel =
            fetchLatestRelease(server_->apiRoot(), std::string(kOwner) + "/" + kRepo, token);
        EXPECT_TRUE(rel.ok()) << rel.error().message();
        return rel.ok() ? *rel : ghRelease{};
    }
    // Downloads of an asset's content, through either address.
    int downloads(const std::string& assetName) const {
        return server_->countRequests("/" + assetName, 200);
    }

    std::string marker() const { return joinPath(root_, ".launcher-version"); }
    std::string scratch() const { return joinPath(root_, ".launcher-next"); }
    std::string staged() const { return exe_ + ".new"; }

    TempDir tmp_;
    std::string root_, releases_, exe_;
    TestReleaseServer server_;
};

}  // namespace ov::testing
