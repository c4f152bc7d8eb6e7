// A test's release server on 127.0.0.1, over a folder of releases laid out as
// "<folder>/<owner>/<repo>/<tag>/<asset>" (tools/release-server). serve() starts it, or starts
// it again with other options (faults, a token), on a fresh port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "server.h"

namespace ov::testing {

class TestReleaseServer {
  public:
    TestReleaseServer() = default;
    explicit TestReleaseServer(std::string folder) : folder_(std::move(folder)) {}

    void setFolder(std::string folder) { folder_ = std::move(folder); }
    const std::string& folder() const { return folder_; }

    // Stops the server running, if any, and starts one with opts over this folder. A failed
    // start fails the test (check with ASSERT_NO_FATAL_FAILURE where it matters).
    void serve(relserver::ServerOptions opts = {}) {
        server_.reset();
        opts.dir = folder_;
        server_ = std::make_unique<relserver::ReleaseServer>(std::move(opts));
        ASSERT_FALSE(server_->start());
    }
    // The same, with only download faults and a token.
    void serve(relserver::DownloadFaults faults, const std::string& token = "") {
        relserver::ServerOptions opts;
        opts.token = token;
        opts.downloadFaults = faults;
        serve(std::move(opts));
    }
    void reset() { server_.reset(); }

    relserver::ReleaseServer* operator->() const { return server_.get(); }
    relserver::ReleaseServer& operator*() const { return *server_; }
    explicit operator bool() const { return server_ != nullptr; }

  private:
    std::string folder_;
    std::unique_ptr<relserver::ReleaseServer> server_;
};

}  // namespace ov::testing
