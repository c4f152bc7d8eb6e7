// Small helpers for the release client's tests; the test servers are in
// test_support/local_server.h.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/temp_file.h"
#include "release/download.h"
#include "release/release_assets.h"
#include "test_support/local_server.h"
#include "test_support/log_capture.h"
#include "transfer/http_client.h"

namespace ov::testing {

// The log's standard-output side goes to a file while the object lives.
// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The client's extra trusted roots for the life of the object; none afterwards.
class ScopedTrust {
  public:
    explicit ScopedTrust(HttpTrust trust) { setHttpTrust(std::move(trust)); }
    ~ScopedTrust() { setHttpTrust({}); }
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;
};

// Temporary files go to dir for the life of the object; to /tmp afterwards.
class ScopedTempFolder {
  public:
    explicit ScopedTempFolder(std::string dir) { setTempFolder(std::move(dir)); }
    ~ScopedTempFolder() { setTempFolder(""); }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;
};

// The proxy variables libcurl reads; tests talk to loopback directly.
// Downloads the asset (resolved for token) with downloadVerified and hands back the file it
// hands over, read whole; *got is left alone on failure.
inline Error downloadInto(const ghAsset& listed, std::string* got, const std::string& token = "",
                          const ProgressFunc& progress = {}, const DownloadOptions& opts = {}) {
    const ReleaseAsset asset = resolveAsset(listed, token);
    return downloadVerified(&asset, token, progress, opts, [&](const std::string& path) -> Error {
        Result<std::string> bytes = readFile(path);
        if (!bytes) return bytes.error();
        *got = std::move(*bytes);
        return {};
    });
}

inline void clearProxyEnv() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"}) {
        ::unsetenv(v);
    }
}

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl command into dir.
// Returns false when openssl failed.
inline bool makeSelfSignedCert(const std::string& dir, std::string* cert, std::string* key) {
    *cert = dir + "/cert.pem";
    *key = dir + "/key.pem";
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
        *key + "' -out '" + *cert + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && pathExists(*cert) && pathExists(*key);
}

}  // namespace ov::testing
