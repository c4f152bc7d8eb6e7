// The release service client: the latest release of a repository and the headers every request
// to the service carries.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace ov {

struct ghAsset {
    std::string Name;                // "name"
    std::string URL;                 // "url": the asset in the REST API
    std::string BrowserDownloadURL;  // "browser_download_url": public address
    std::string Digest;              // "digest", e.g. "sha256:<64 hex>"; empty when null or absent
};

struct ghRelease {
    std::string TagName;          // "tag_name"
    std::string Name;             // "name"
    std::string Body;             // "body"
    std::vector<ghAsset> Assets;  // "assets", in the service's order
};

// Root address of the release service, without a trailing "/".
std::string githubAPIRoot();

Result<ghRelease> fetchLatestRelease(const std::string& repo, const std::string& token);

// First asset named exactly name (same case); nullptr when release is null or has none.
const ghAsset* findAsset(const ghRelease* release, const std::string& name);

struct DownloadTarget {
    std::string url;
    bool asset = false;  // fetch through the API address with "Accept: application/octet-stream"
};
DownloadTarget downloadTarget(const ghAsset& asset, const std::string& token);

}  // namespace ov
