/*
 * Finds the latest release by asking the API first and falling back to GitHub's web pages when the
 * API refuses for its request limit. fetchLatestReleaseAnyPath drives it: latestTagFromWeb reads a
 * tag out of a redirect, compareReleaseTags holds that tag against the installed one, and
 * releaseFromWeb builds the same ghRelease record the API path returns. The state that outlives a
 * run is the small file kApiLimitedName in the root folder, written by rememberRefusal, read by
 * rememberedApiReset and removed once the API answers again. With a release key, the manifest's
 * signature is verified before its contents are used to list assets.
 */
#include "release/github_web.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "core/try.h"
#include "release/asset_signature.h"
#include "release/file_manifest.h"
#include "release/release_assets.h"
#include "rootdir/root_names.h"

namespace ov {

namespace {

// No trailing slash, because callers append "/" and the repository themselves.
constexpr const char* kDefaultWebRoot = "https://github.com";
// The same limit as the API's release query, for the page's redirect.
constexpr std::chrono::seconds kWebPageLimit = kReleaseQueryLimit;
// A remembered reset further ahead than this is not believed.
constexpr time_t kLongestWindow = 2 * 3600;

// Keeps letters, digits and "-_.~" and writes every other byte as "%" and two hex digits, so the
// text stays one path element: "v1+2" becomes "v1%2B2", and a "/" becomes "%2F".
std::string escapeElement(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: a negative char shifted right would index before the start
    // of hex.
    for (unsigned char c : s) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The value 0 to 15 of a hex digit in either case, or -1, which tagFromReleaseLocation takes to
// mean that a "%" starts no escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hours and minutes for the log lines, or "?" when the time cannot be converted.
std::string localTime(time_t at) {
    struct tm local;
    char buf[16];
    if (localtime_r(&at, &local) && std::strftime(buf, sizeof buf, "%H:%M", &local) > 0) return buf;
    return "?";
}

// base must already end in "/". The name is escaped in the address but kept as it is in Name,
// which findAsset matches exactly. URL stays empty, since the web side gives no API address; size
// -1 and an empty digest mean unknown.
ghAsset webAsset(const std::string& base, const std::string& name, int64_t size = -1,
                 const std::string& sha256 = "") {
    ghAsset a;
    a.Name = name;
    a.BrowserDownloadURL = base + escapeElement(name);
    a.Size = size;
    if (!sha256.empty()) a.Digest = "sha256:" + sha256;
    return a;
}

// A small asset's bytes by its web address.
Result<std::string> fetchSmall(const std::string& url, const std::string& token, size_t cap) {
    auto resp = TRY(githubGet(url, token, false, kReleaseQueryLimit));
    if (resp->statusCode() != 200) return errorf("GET %s: %s", url.c_str(), resp->status().c_str());
    std::string body;
    bool more = false;
    // Reads at most cap bytes and learns whether more follow, so an oversized answer becomes an
    // error and not a silently shortened text.
    TRY(resp->readUpTo(cap, &body, &more));
    if (more) return errorf("GET %s: answer larger than %zu bytes", url.c_str(), cap);
    return body;
}

// Writes the reset as decimal epoch seconds and a newline. rememberedApiReset accepts nothing but
// digits around trimmed space, so the two must change together.
Error rememberRefusal(const std::string& root, time_t reset) {
    return writeFileAtomic(joinPath(root, kApiLimitedName),
                           std::to_string(static_cast<long long>(reset)) + "\n", 0644);
}

}  // namespace

std::string githubWebRoot(std::string_view configured) {
    std::string root = trimSpace(configured);
    if (root.empty()) return kDefaultWebRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

Result<std::string> tagFromReleaseLocation(std::string_view location) {
    constexpr std::string_view marker = "/releases/tag/";
    // The last marker counts, so whatever precedes it, host and repository included, is not
    // examined.
    size_t at = location.rfind(marker);
    if (at == std::string_view::npos)
        return errorf("the latest release's page leads to \"%s\", which names no release",
                      std::string(location).c_str());
    std::string_view raw = location.substr(at + marker.size());
    // A query or fragment is cut off before decoding, so that an escaped "%3F" or "%23" inside the
    // tag survives as part of it.
    raw = raw.substr(0, raw.find_first_of("?#"));
    std::string tag;
    for (size_t i = 0; i < raw.size(); ++i) {
        // An escape needs two hex digits after the "%": "%2B" gives 2 * 16 + 11 = 43, which is
        // "+". A "%" without them, as in "50%" or "%zz", is kept as a plain character.
        if (raw[i] == '%' && i + 2 < raw.size() + 0 && hexValue(raw[i + 1]) >= 0 &&
            hexValue(raw[i + 2]) >= 0) {
            tag += char(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
            i += 2;
        } else {
            tag += raw[i];
        }
    }
    // Checked after decoding, so a tag with "%2F" is refused just like one with a plain slash.
    if (tag.empty() || tag.find('/') != std::string::npos)
        return errorf("the latest release's page leads to \"%s\", which names no release",
                      std::string(location).c_str());
    return tag;
}

Result<std::string> latestTagFromWeb(const std::string& webRoot, const std::string& repo,
                                     const std::string& token) {
    const std::string url = webRoot + "/" + repo + "/releases/latest";
    HttpRequest req = TRY(githubRequest(url, token, false));
    // The redirect itself is the answer: were it followed, the Location header that names the tag
    // would be lost behind the page it leads to.
    req.followRedirects = false;
    auto resp = TRY(httpSend(req, kWebPageLimit));
    const int code = resp->statusCode();
    const std::string* location = resp->headers().get("Location");
    // Anything but a 3xx with a Location fails here, a 200 included. The error carries the status,
    // and a 404 also gets the kind NotFound, as on the API path.
    if (code < 300 || code > 399 || location == nullptr) {
        Error err = errorf("github %s: %s", resp->status().c_str(), url.c_str());
        err = std::move(err).withHttpStatus(code);
        if (code == 404) return std::move(err).withKind(ErrorKind::NotFound);
        return err;
    }
    return tagFromReleaseLocation(*location);
}

std::optional<int> compareReleaseTags(std::string_view a, std::string_view b) {
    struct Version {
        std::vector<unsigned long long> numbers;
        std::string pre;  // "" for a plain release
    };
    auto parse = [](std::string_view t) -> std::optional<Version> {
        if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
        Version v;
        // The first dash splits off the label, so "1.2-rc-1" has the numbers 1 and 2 and the label
        // "rc-1". A dash with nothing after it makes the tag no version.
        size_t dash = t.find('-');
        if (dash != std::string_view::npos) {
            v.pre = std::string(t.substr(dash + 1));
            if (v.pre.empty()) return std::nullopt;
            t = t.substr(0, dash);
        }
        while (true) {
            size_t dot = t.find('.');
            std::string_view part = t.substr(0, dot);
            // At most 18 digits always fit an unsigned long long, so std::stoull below cannot
            // throw. The empty check refuses "", "1..2" and "1.".
            if (part.empty() || part.size() > 18 ||
                part.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            v.numbers.push_back(std::stoull(std::string(part)));
            if (dot == std::string_view::npos) break;
            t = t.substr(dot + 1);
        }
        return v;
    };
    auto va = parse(a), vb = parse(b);
    if (!va || !vb) return std::nullopt;
    const size_t n = std::max(va->numbers.size(), vb->numbers.size());
    for (size_t i = 0; i < n; ++i) {
        // Missing numbers count as 0, so "v1.2" equals "1.2.0". Comparing as numbers puts 1.10
        // after 1.9, where text would put it before.
        unsigned long long x = i < va->numbers.size() ? va->numbers[i] : 0;
        unsigned long long y = i < vb->numbers.size() ? vb->numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // The numbers are equal from here on. A plain release beats one with a label, and two labels
    // compare as text, so "1.2-beta" < "1.2-rc" < "1.2".
    if (va->pre == vb->pre) return 0;
    if (va->pre.empty()) return 1;
    if (vb->pre.empty()) return -1;
    return va->pre < vb->pre ? -1 : 1;
}

Result<ghRelease> releaseFromWeb(const std::string& webRoot, const std::string& repo,
                                 const std::string& tag, const std::string& token,
                                 const std::optional<MinisignKey>& releaseKey) {
    const std::string base =
        webRoot + "/" + repo + "/releases/download/" + escapeElement(tag) + "/";
    const AssetNames names = assetNames();
    ghRelease r;
    r.TagName = tag;
    r.Name = tag;
    if (!releaseKey) {
        // Names only: sizes come from each download's own length.
        r.Assets = {webAsset(base, names.game), webAsset(base, names.launcher),
                    webAsset(base, kPatchNotesAssetName)};
        return r;
    }
    // The signed manifest vouches for every size and digest of the game's assets, and for the tag.
    const std::string manifestName = manifestAssetName(names.game);
    const ghAsset listedManifest = webAsset(base, manifestName);
    std::string text = TRY(fetchSmall(listedManifest.BrowserDownloadURL, token, kMaxManifestBytes));
    SignedAsset signedManifest{
        resolveAsset(listedManifest, token),
        resolveAsset(webAsset(base, manifestName + kSignatureSuffix), token)};
    ReleaseSignatures signatures(releaseKey, token);
    // Must come before decodeManifest, so that sizes, digests and part names are taken from text
    // whose signature has been checked against the release key.
    TRY(signatures.verify(signedManifest, text));
    FileManifest m = TRY(decodeManifest(text));
    // A signature proves who made the manifest, not which release it belongs to: a correctly
    // signed manifest of another release would pass the check above and is stopped here.
    if (m.tag != tag) {
        return errorf(
            "the signed file manifest of release %s names %s; it is not installed from GitHub's "
            "web page",
            tag.c_str(), m.tag.empty() ? "no release" : ("release " + m.tag).c_str());
    }
    // The manifest cannot list its own digest, so it is computed from the verified bytes; if
    // hashing fails, the asset is listed without one.
    Result<std::string> digest = sha256Hex(text.data(), text.size());
    r.Assets.push_back(webAsset(base, manifestName, int64_t(text.size()), digest ? *digest : ""));
    r.Assets.push_back(webAsset(base, manifestName + kSignatureSuffix));
    // The whole archive is listed only when the manifest names no parts; otherwise the parts stand
    // in for it, each followed by its signature.
    if (m.parts.empty()) {
        r.Assets.push_back(webAsset(base, names.game, int64_t(m.archiveSize), m.archiveSha256));
        r.Assets.push_back(webAsset(base, names.game + kSignatureSuffix));
    }
    for (const ManifestPart& p : m.parts) {
        r.Assets.push_back(webAsset(base, p.name, int64_t(p.size), p.sha256));
        r.Assets.push_back(webAsset(base, p.name + kSignatureSuffix));
    }
    if (m.chunkIndex.size > 0) {
        r.Assets.push_back(
            webAsset(base, m.chunkIndex.name, int64_t(m.chunkIndex.size), m.chunkIndex.sha256));
    }
    // The launcher and the patch notes are listed by name alone, with size -1 and no digest.
    r.Assets.push_back(webAsset(base, names.launcher));
    r.Assets.push_back(webAsset(base, names.launcher + kSignatureSuffix));
    r.Assets.push_back(webAsset(base, kPatchNotesAssetName));
    return r;
}

time_t rememberedApiReset(const std::string& root, time_t now) {
    std::optional<std::string> text = readRegularCapped(joinPath(root, kApiLimitedName), 64);
    if (!text) return 0;
    std::string t = trimSpace(*text);
    // Digits only and at most 12 of them, so std::stoll below can neither throw nor yield a
    // negative time.
    if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const time_t reset = time_t(std::stoll(t));
    // With now at 1000000, resets from 1000001 to 1007200 are believed; any other counts as no
    // refusal and the API is asked again.
    if (reset <= now || reset > now + kLongestWindow) return 0;
    return reset;
}

Result<ghRelease> fetchLatestReleaseAnyPath(const ReleaseQuery& q, ReleaseCache* cache) {
    const time_t now = std::time(nullptr);
    // With a token the file is not consulted and the API is always asked, as the remembered
    // refusal may concern requests without one.
    const time_t remembered = q.token.empty() ? rememberedApiReset(q.root, now) : 0;
    Error limited;  // what the player reads when the web side fails too
    if (remembered != 0) {
        HttpHeaders refused;
        // Rebuilds the headers of a refused answer, so that rateLimitError words a remembered
        // refusal the same way as a fresh one.
        refused.set("X-RateLimit-Remaining", "0");
        refused.set("X-RateLimit-Reset", std::to_string(static_cast<long long>(remembered)));
        limited = rateLimitError(403, refused);
        logf(
            "GitHub's API refused this network's requests until %s; finding the latest release "
            "through GitHub's web page instead",
            localTime(remembered).c_str());
    } else {
        ApiRefusal refusal;
        Result<ghRelease> api = fetchLatestRelease(q.apiRoot, q.repo, q.token, cache, &refusal);
        // Any failure other than a limit is returned as it is and never tries the web side. The
        // remembered refusal is deleted only after a success.
        if (!refusal.limited) {
            // The API answered (or failed otherwise): a remembered refusal is over.
            if (api) (void)::unlink(joinPath(q.root, kApiLimitedName).c_str());
            return api;
        }
        limited = api ? Error("GitHub's API refused the release query") : api.error();
        // Remembered only to spare the API; a folder that cannot keep it asks again next time.
        (void)rememberRefusal(q.root, refusal.reset);
        logf(
            "GitHub's API refused the release query for its request limit (until %s); finding "
            "the latest release through GitHub's web page instead",
            localTime(refusal.reset).c_str());
    }
    Result<std::string> tag = latestTagFromWeb(q.webRoot, q.repo, q.token);
    if (!tag) {
        // The limit is what the player can act on (a token, or the reset); the web's own
        // failure goes to the log.
        logf("GitHub's web page could not be used either: %s", tag.error().message().c_str());
        return limited;
    }
    // Equal tags skip the comparison, so an installed tag that is no version, such as "nightly",
    // still passes when the page names the same one. Otherwise an order of 0 or more is needed,
    // and a tag that cannot be compared is refused like an older one.
    if (!q.installedTag.empty() && *tag != q.installedTag) {
        std::optional<int> order = compareReleaseTags(*tag, q.installedTag);
        if (!order || *order < 0) {
            return errorf(
                "GitHub's web page names release %s, %s the installed %s; keeping the installed "
                "game",
                tag->c_str(), order ? "older than" : "not comparable with", q.installedTag.c_str());
        }
    }
    // A null releaseKey pointer is treated like an empty key: releaseFromWeb then lists names
    // only.
    static const std::optional<MinisignKey> none;
    return releaseFromWeb(q.webRoot, q.repo, *tag, q.token, q.releaseKey ? *q.releaseKey : none);
}

}  // namespace ov
