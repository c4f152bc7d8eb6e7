#include "routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/strings.h"

namespace ov::relserver {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

void sendJSON(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(2) + "\n", "application/json; charset=utf-8");
}

void notFound(Response& res) { sendJSON(res, 404, {{"message", "Not Found"}, {"status", "404"}}); }

std::string contentTypeFor(const std::string& name) {
    std::string lower = toLowerASCII(name);
    if (hasSuffix(lower, ".zip")) return "application/zip";
    if (hasSuffix(lower, ".json")) return "application/json";
    return "application/octet-stream";
}

std::string repoPath(const Context& ctx, const std::string& owner, const std::string& repo) {
    (void)ctx;
    return "/repos/" + escapeElement(owner) + "/" + escapeElement(repo);
}

std::string assetAPIURL(const Context& ctx, const ReleaseInfo& rel, const AssetFile& a) {
    return ctx.apiBase + repoPath(ctx, rel.owner, rel.repo) + "/releases/assets/" +
           escapeElement(rel.tag) + "/" + escapeElement(a.name);
}

std::string browserURL(const Context& ctx, const ReleaseInfo& rel, const AssetFile& a) {
    return ctx.apiBase + "/" + escapeElement(rel.owner) + "/" + escapeElement(rel.repo) +
           "/releases/download/" + escapeElement(rel.tag) + "/" + escapeElement(a.name);
}

json assetJSON(const Context& ctx, const ReleaseInfo& rel, const AssetFile& a) {
    return {
        {"url", assetAPIURL(ctx, rel, a)},
        {"name", a.name},
        {"label", nullptr},
        {"content_type", contentTypeFor(a.name)},
        {"state", "uploaded"},
        {"size", a.size},
        {"digest", "sha256:" + a.sha256Hex},
        {"browser_download_url", browserURL(ctx, rel, a)},
    };
}

json releaseJSON(const Context& ctx, const ReleaseInfo& rel) {
    json assets = json::array();
    for (const AssetFile& a : rel.assets) assets.push_back(assetJSON(ctx, rel, a));
    return {
        {"url",
         ctx.apiBase + repoPath(ctx, rel.owner, rel.repo) + "/releases/" + escapeElement(rel.tag)},
        {"tag_name", rel.tag},
        {"name", rel.name},
        {"body", rel.body},
        {"draft", false},
        {"prerelease", false},
        {"assets", assets},
    };
}

// Streams the file with its length announced; the file is opened now so a missing file is a
// 404 rather than a broken response.
void sendFile(Response& res, const AssetFile& a) {
    int fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return notFound(res);
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"" + a.name + "\"");
    res.set_content_provider(
        size_t(a.size), "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[32768];
            size_t want = std::min(length, sizeof buf);
            ssize_t n = ::pread(fd, buf, want, off_t(offset));
            if (n < 0 && errno == EINTR) return true;
            if (n <= 0) return false;  // file shrank or failed: abort the response
            return sink.write(buf, size_t(n));
        },
        [fd](bool) { ::close(fd); });
}

// --- handlers -----------------------------------------------------------------------------

void latestRelease(const Context& ctx, const Request& req, Response& res) {
    const std::string owner = req.matches[1], repo = req.matches[2];
    std::string tag = ctx.store.latestTag(owner, repo);
    if (tag.empty()) return notFound(res);
    Result<ReleaseInfo> rel = ctx.store.release(owner, repo, tag);
    if (!rel) return sendJSON(res, 500, {{"message", rel.error().message()}});
    sendJSON(res, 200, releaseJSON(ctx, *rel));
}

// Through the API address an asset is its description, or with "Accept: application/octet-stream"
// a redirect to its content on the download host.
void assetByAPI(const Context& ctx, const Request& req, Response& res) {
    const std::string owner = req.matches[1], repo = req.matches[2], tag = req.matches[3],
                      file = req.matches[4];
    if (!ctx.store.asset(owner, repo, tag, file)) return notFound(res);
    if (contains(req.get_header_value("Accept"), "application/octet-stream")) {
        res.set_redirect(ctx.downloadBase + "/download/" + ctx.downloadKey + "/" +
                             escapeElement(owner) + "/" + escapeElement(repo) + "/" +
                             escapeElement(tag) + "/" + escapeElement(file),
                         302);
        return;
    }
    Result<ReleaseInfo> rel = ctx.store.release(owner, repo, tag);
    if (!rel) return notFound(res);
    for (const AssetFile& a : rel->assets) {
        if (a.name == file) return sendJSON(res, 200, assetJSON(ctx, *rel, a));
    }
    notFound(res);
}

void assetByBrowserURL(const Context& ctx, const Request& req, Response& res) {
    auto a = ctx.store.asset(req.matches[1], req.matches[2], req.matches[3], req.matches[4]);
    if (!a) return notFound(res);
    sendFile(res, *a);
}

void assetDownload(const Context& ctx, const Request& req, Response& res) {
    if (req.matches[1] != ctx.downloadKey) return notFound(res);
    auto a = ctx.store.asset(req.matches[2], req.matches[3], req.matches[4], req.matches[5]);
    if (!a) return notFound(res);
    sendFile(res, *a);
}

bool authorized(const Context& ctx, const Request& req) {
    if (ctx.token.empty()) return true;
    std::string auth = req.get_header_value("Authorization");
    return auth == "Bearer " + ctx.token || auth == "token " + ctx.token;
}

}  // namespace

const std::vector<Route>& routeTable() {
    static const std::vector<Route> table = {
        {"latest release", R"(/repos/([^/]+)/([^/]+)/releases/latest)", Access::Repository,
         latestRelease},
        {"asset via API", R"(/repos/([^/]+)/([^/]+)/releases/assets/([^/]+)/([^/]+))",
         Access::Repository, assetByAPI},
        {"asset via browser address", R"(/([^/]+)/([^/]+)/releases/download/([^/]+)/([^/]+))",
         Access::Repository, assetByBrowserURL},
        {"asset download", R"(/download/([^/]+)/([^/]+)/([^/]+)/([^/]+)/([^/]+))", Access::Download,
         assetDownload},
    };
    return table;
}

void registerRoutes(httplib::Server& server, std::shared_ptr<const Context> ctx) {
    for (const Route& route : routeTable()) {
        server.Get(route.pattern, [ctx, route](const Request& req, Response& res) {
            switch (route.access) {
                case Access::Repository:
                    // A private repository looks exactly like a missing one.
                    if (!authorized(*ctx, req)) return notFound(res);
                    break;
                case Access::Download:
                    if (req.has_header("Authorization")) {
                        return sendJSON(res, 400, {{"message", "Only one auth mechanism allowed"}});
                    }
                    break;
            }
            route.handle(*ctx, req, res);
        });
    }
    server.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty() && res.status == 404) notFound(res);
    });
}

std::string escapeElement(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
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

}  // namespace ov::relserver
