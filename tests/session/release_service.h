// A release service on 127.0.0.1 for the live start-up tests: the latest-release answer and
// asset downloads, each asset sent in pieces with a pause between them so that a download takes
// long enough for the progress throttle to matter. Answers carry ETags and honour If-None-Match.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.h"
#include "test_support/local_server.h"

namespace ov::testing {

// One downloadable file and how it is sent. With the default piece of 65536 bytes, 150000 bytes go
// out as 65536, 65536 and 18928, with the pause before each.
struct ServedAsset {
    std::string name;
    std::string data;
    // Any other status is answered with a short text in place of the data.
    int status = 200;
    bool announceLength = true;          // false: chunked, no Content-Length
    // Must be above 0, since an empty piece would never move the offset forward.
    size_t piece = 64 * 1024;            // bytes per write
    std::chrono::milliseconds pause{0};  // before each piece
};

struct ServedRelease {
    std::string tag;
    std::string name;
    std::string body;
    std::vector<ServedAsset> assets;
};

// Create it before the App under test: envFor copies the service root when the App is built, so an
// App made earlier does not get this address. The root is one shared string, so two services must
// not be alive at once. Handlers run on the server's threads, hence the lock around the release,
// the status and the counters.
class ReleaseService {
  public:
    ReleaseService() {
        server_.http().Get(R"(/repos/([^/]+)/([^/]+)/releases/latest)",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               // Held for the whole answer, because both releaseJSON and
                               // notModified rely on the caller having the lock.
                               std::lock_guard<std::mutex> lock(mu_);
                               if (latestStatus_ != 200) {
                                   res.status = latestStatus_;
                                   res.set_content(R"({"message":"Not Found"})",
                                                   "application/json");
                                   return;
                               }
                               const std::string json = releaseJSON();
                               if (notModified(req, res, "latest", json)) return;
                               res.set_content(json, "application/json");
                           });
        server_.http().Get(R"(/assets/(.+))",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               serveAsset(req, req.matches[1], res);
                           });
        server_.start();
        // Published after the routes are in place and the server has started, so no session is
        // given an address that cannot answer yet.
        sessionAPIRoot() = root();
    }
    ~ReleaseService() {
        // Stopped here, while the mutex and maps that the handlers use still exist.
        server_.stop();
        sessionAPIRoot().clear();
    }
    // The handlers capture this, so the object has to stay where it was built.
    ReleaseService(const ReleaseService&) = delete;
    ReleaseService& operator=(const ReleaseService&) = delete;

    std::string root() const { return server_.base(); }

    // Can be called while the server runs. Counters carry on across releases, and a download
    // already under way keeps its own copy of the old data.
    void setRelease(ServedRelease r) {
        std::lock_guard<std::mutex> lock(mu_);
        release_ = std::move(r);
    }
    // A status other than 200 answers the latest-release query instead of the release.
    void setLatestStatus(int status) {
        std::lock_guard<std::mutex> lock(mu_);
        latestStatus_ = status;
    }
    // Counts downloads as they begin, including those answered with an error status. Requests
    // answered 304 and unknown names, which get 404, are left out.
    int downloads(const std::string& asset) const {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = downloads_.find(asset);
        return it == downloads_.end() ? 0 : it->second;
    }

    // How many requests for "latest" or an asset were answered 304 Not Modified.
    int notModifiedAnswers(const std::string& what) const {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = notModified_.find(what);
        return it == notModified_.end() ? 0 : it->second;
    }

  private:
    // Every answer carries an ETag made from its content; one asked for with that ETag in
    // If-None-Match is answered 304. Called under mu_.
    bool notModified(const httplib::Request& req, httplib::Response& res, const std::string& what,
                     const std::string& content) {
        // The tag depends on the content alone, so setting an identical release again still gives
        // 304, while changed content gives a full answer.
        const std::string etag = "\"" + std::to_string(std::hash<std::string>{}(content)) + "\"";
        res.set_header("ETag", etag);
        // A request without the header yields an empty string, which cannot equal the quoted tag.
        if (req.get_header_value("If-None-Match") != etag) return false;
        res.status = 304;
        ++notModified_[what];
        return true;
    }

    // Called under mu_; it must not lock again, as the mutex is not recursive.
    std::string releaseJSON() const {
        nlohmann::json assets = nlohmann::json::array();
        for (const ServedAsset& a : release_.assets) {
            const std::string url = root() + "/assets/" + a.name;
            // Both address fields lead to the same route here, and the null digest means that no
            // checksum is announced.
            assets.push_back({{"name", a.name},
                              {"url", url},
                              {"browser_download_url", url},
                              {"digest", nullptr}});
        }
        nlohmann::json j = {{"tag_name", release_.tag},
                            {"name", release_.name},
                            {"body", release_.body},
                            {"assets", assets}};
        return j.dump();
    }

    // Finds and copies the asset under the lock, then sends without it, so a slow download does
    // not block other requests or the test's own calls.
    void serveAsset(const httplib::Request& req, const std::string& name, httplib::Response& res) {
        ServedAsset asset;
        {
            std::lock_guard<std::mutex> lock(mu_);
            const ServedAsset* found = nullptr;
            for (const ServedAsset& a : release_.assets) {
                // The search runs to the end, so with two assets of one name the last is served.
                if (a.name == name) found = &a;
            }
            if (found == nullptr) {
                res.status = 404;
                return;
            }
            asset = *found;
            // An asset with an error status skips the tag check, so it fails even for a client
            // that sends a matching tag.
            if (asset.status == 200 && notModified(req, res, name, asset.data)) return;
            ++downloads_[name];
        }
        if (asset.status != 200) {
            res.status = asset.status;
            res.set_content("no such asset", "text/plain");
            return;
        }
        // The server calls this after serveAsset has returned, so the asset is captured by value;
        // a reference would dangle.
        auto send = [asset](size_t offset, httplib::DataSink& sink) {
            if (offset >= asset.data.size()) return false;
            std::this_thread::sleep_for(asset.pause);
            const size_t n = std::min(asset.piece, asset.data.size() - offset);
            sink.write(asset.data.data() + offset, n);
            return true;
        };
        if (asset.announceLength) {
            // The server calls the provider again with the offset moved on until the announced
            // size is reached.
            res.set_content_provider(asset.data.size(), "application/octet-stream",
                                     [send](size_t offset, size_t, httplib::DataSink& sink) {
                                         return send(offset, sink);
                                     });
        } else {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [send, size = asset.data.size()](size_t offset, httplib::DataSink& sink) {
                    // The end has to be caught before send, which returns false there and would
                    // break off the answer instead of finishing it.
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    return send(offset, sink);
                });
        }
    }

    // Declared first and so destroyed last, after the state that its handlers use; this is why the
    // destructor stops it explicitly.
    LocalServer server_;
    mutable std::mutex mu_;
    ServedRelease release_;
    int latestStatus_ = 200;
    std::map<std::string, int> downloads_;
    // Keyed by asset name, with "latest" for the release query, so an asset of that name would
    // share its count.
    std::map<std::string, int> notModified_;
};

}  // namespace ov::testing
