// The release service's web side, for a network whose hourly allowance of API requests is used
// up. Unlike the API, GitHub does not count these requests: the latest release's page
// ("<web>/<repo>/releases/latest") redirects to "<web>/<repo>/releases/tag/<tag>", so its
// "Location" names the latest tag without a request to the API, and every asset downloads by
// name from "<web>/<repo>/releases/download/<tag>/<name>".
//
// The web gives names and nothing else: no asset list, no sizes, no digests. With the publisher's
// key the release's signed file manifest supplies them (and names its tag, which must be the one
// the redirect named). Without a key, the assets the launcher uses are listed by name only, their
// sizes come from each download's own length, and nothing is digest-checked beyond what the
// archive itself proves (its CRCs): as an older release that lists no digests is treated.
//
// A refusal for the limit is remembered in the root folder (kApiLimitedName) with its reset
// time, so that later starts without a token go to the web at once and never ask the API before
// the reset.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/minisign.h"
#include "release/github.h"

namespace ov {

// Root address of GitHub's web side, without a trailing "/", from the configured value
// (ORRIN_VALE_GITHUB_WEB): trimmed and without trailing slashes, or "https://github.com" when
// it is blank.
std::string githubWebRoot(std::string_view configured);

// The tag that a redirect's Location names ("<anything>/releases/tag/<tag>", the tag percent-
// decoded); an error when it names none.
Result<std::string> tagFromReleaseLocation(std::string_view location);

// The latest tag of repo from the web page's redirect, which is read and not followed.
Result<std::string> latestTagFromWeb(const std::string& webRoot, const std::string& repo,
                                     const std::string& token);

// How two release tags order: negative when a is older than b, 0 when equal, positive when
// newer; nullopt when either is not a version ("v" or "V", then numbers separated by dots, and
// optionally "-" and a pre-release label, which comes before the plain version).
std::optional<int> compareReleaseTags(std::string_view a, std::string_view b);

// The release of tag as the web side gives it, with the publisher's key (none: names only).
Result<ghRelease> releaseFromWeb(const std::string& webRoot, const std::string& repo,
                                 const std::string& tag, const std::string& token,
                                 const std::optional<MinisignKey>& releaseKey);

// Where the latest release comes from, and what the choice needs to know.
struct ReleaseQuery {
    std::string apiRoot, webRoot, repo, token;
    std::string root;          // the launcher's root folder: the refusal is remembered there
    std::string installedTag;  // the installed game's tag; "" when none
    const std::optional<MinisignKey>* releaseKey = nullptr;
};

// The latest release through the API (conditional on cache), or through the web side when the
// API refuses for its limit, or at once when no token is set and a refusal remembered in the
// root folder has not reached its reset. The web path says so once in the log, and refuses a
// release older than the installed one.
Result<ghRelease> fetchLatestReleaseAnyPath(const ReleaseQuery& q, ReleaseCache* cache);

// The reset time remembered in the root folder; 0 when none, or when it is past now, or further
// ahead than any limit's window (a damaged file must not keep the API shut).
time_t rememberedApiReset(const std::string& root, time_t now);

}  // namespace ov
