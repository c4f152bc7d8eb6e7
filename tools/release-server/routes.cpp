/*
 * Answers requests for release descriptions, release pages and asset bytes, and can send those
 * bytes with chosen faults or at a limited rate. registerRoutes puts each row of routeTable on the
 * server behind an access check, and the row's handler looks up the release or asset in the
 * Context's store. Both content routes end in sendFile, which settles status, headers and faults
 * first and then gives httplib a callback that reads the file piece by piece. That callback runs
 * after the handler has returned, so it carries the descriptor and shared pointers to the counters
 * and pacers, which concurrent answers use together.
 */
#include "routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/sha256.h"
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

// A weak validator of an answer's text, as the real service gives its JSON answers: it changes
// whenever anything in the answer does. Empty when it cannot be computed.
std::string weakETagOf(const std::string& text) {
    Sha256 h;
    // update reports failure by a value that tests true, so this branch is the error path. The
    // caller then sends its answer without an ETag.
    if (h.update(text.data(), text.size())) return "";
    Result<SHA256Digest> digest = h.finish();
    return digest ? "W/\"" + hexDigest(*digest) + "\"" : "";
}

// A 304 to a request whose If-None-Match names the answer's ETag; no body, as the client
// already has it.
bool answeredNotModified(const Request& req, Response& res, const std::string& etag) {
    if (!ifNoneMatchHits(req.get_header_value("If-None-Match"), etag)) return false;
    res.status = 304;
    res.set_header("ETag", etag);
    return true;
}

void notFound(Response& res) { sendJSON(res, 404, {{"message", "Not Found"}, {"status", "404"}}); }

// Matches the suffix without regard to case, so "App.ZIP" is a zip too. The result only fills
// content_type in the asset's description; sendFile labels the bytes application/octet-stream
// whatever the name.
std::string contentTypeFor(const std::string& name) {
    std::string lower = toLowerASCII(name);
    if (hasSuffix(lower, ".zip")) return "application/zip";
    if (hasSuffix(lower, ".json")) return "application/json";
    return "application/octet-stream";
}

std::string repoPath(const Context& ctx, const std::string& owner, const std::string& repo) {
    (void)ctx;
    // Each element is encoded on its own, so a slash inside a name becomes %2F and cannot add a
    // path level.
    return "/repos/" + escapeElement(owner) + "/" + escapeElement(repo);
}

// Tag and file name together identify the asset here. The path has to keep the shape of the "asset
// via API" pattern in routeTable, or clients following this address get a 404.
std::string assetAPIURL(const Context& ctx, const ReleaseInfo& rel, const AssetFile& a) {
    return ctx.apiBase + repoPath(ctx, rel.owner, rel.repo) + "/releases/assets/" +
           escapeElement(rel.tag) + "/" + escapeElement(a.name);
}

// Has to keep the shape of the "asset via browser address" pattern, for the same reason.
std::string browserURL(const Context& ctx, const ReleaseInfo& rel, const AssetFile& a) {
    return ctx.apiBase + "/" + escapeElement(rel.owner) + "/" + escapeElement(rel.repo) +
           "/releases/download/" + escapeElement(rel.tag) + "/" + escapeElement(a.name);
}

// Size and digest come from the store's record and the file is not opened here, whereas etagFor
// hashes the file itself when the content is requested.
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

// Follows how many bodies are under way, for seeing how many connections a client opens.
void countActive(ContentCounters& c, int delta) {
    // The atomic += yields the value after this change, so two threads changing the count at once
    // each see their own result.
    const int now = c.active += delta;
    int most = c.mostActive.load();
    // A failed exchange reloads most with the current maximum, so the loop ends either when this
    // thread has stored now or when another has stored something at least as high. A plain store
    // could overwrite a higher maximum.
    while (now > most && !c.mostActive.compare_exchange_weak(most, now)) {
    }
    if (c.printChanges) {
        std::fprintf(stderr, "release-server: downloads at once: %d\n", now);
        std::fflush(stderr);
    }
}

std::string etagFor(const Context& ctx, const AssetFile& a, int serial) {
    // A strong validator from the content, so it changes exactly when the bytes do.
    Result<std::string> digest = fileSHA256Hex(a.path);
    // When the file cannot be hashed its size serves as the tag, so the answer still has an ETag.
    std::string tag = digest ? *digest : std::to_string(a.size);
    // The serial differs for every content request, so a client that resumes with the ETag of an
    // earlier answer fails the If-Range check and gets the whole file.
    if (ctx.faults.changeETag) tag += "-" + std::to_string(serial);
    return "\"" + tag + "\"";
}

// Streams the file, or the part of it a Range asks for, with its length announced. If-Range
// holding anything but the current ETag turns a range request into the whole file, so a client
// never stitches parts of two different files. The file is opened first so a missing file is a
// 404 rather than a broken response.
void sendFile(const Context& ctx, const Request& req, Response& res, const AssetFile& a) {
    const DownloadFaults& faults = ctx.faults;
    // Numbers the content requests of the whole server from 1, across all assets. Requests refused
    // with 503 use up numbers too: with unavailableRequests 2 and cutRequests 3, requests 1 and 2
    // get the 503 and only request 3 is cut.
    const int serial = ++ctx.counters->requests;
    if (serial <= faults.unavailableRequests) {
        // Zero is a real value, "retry at once"; a negative setting leaves the header out.
        if (faults.retryAfterSeconds >= 0) {
            res.set_header("Retry-After", std::to_string(faults.retryAfterSeconds));
        }
        return sendJSON(res, 503, {{"message", "Service Unavailable"}});
    }

    // From here until the content provider is set, every early return must close fd itself. After
    // that the provider's release callback owns it.
    int fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return notFound(res);
    const std::string etag = etagFor(ctx, a, serial);
    // Comes before the range is looked at, so a 304 uses up none of the ignored or damaged range
    // answers and is not counted as an active body.
    if (answeredNotModified(req, res, etag)) {
        ::close(fd);
        return;
    }
    ByteRange range;
    // The order of the conditions matters: the counter goes up only for a Range request for the
    // named asset, and only when there is a limit. With ignoredRangeAnswers 2, the first two such
    // requests get the whole file and the third gets its part. A limit of zero or less means no
    // limit.
    const bool ignoreHere =
        faults.ignoreRange || (!faults.ignoreRangeOf.empty() && a.name == faults.ignoreRangeOf &&
                               req.has_header("Range") &&
                               (faults.ignoredRangeAnswers <= 0 ||
                                ++ctx.counters->ignoredRangeAnswers <= faults.ignoredRangeAnswers));
    // When ranges are ignored, range keeps its default Whole and Accept-Ranges is left out, so the
    // answer is an ordinary 200.
    if (!ignoreHere) {
        res.set_header("Accept-Ranges", "bytes");
        const std::string ifRange = req.get_header_value("If-Range");
        if (ifRange.empty() || ifRange == etag) {
            range = parseByteRange(req.get_header_value("Range"), a.size);
        }
    }
    res.set_header("ETag", etag);
    res.set_header("Content-Disposition", "attachment; filename=\"" + a.name + "\"");
    if (range.kind == ByteRange::Unsatisfiable) {
        ::close(fd);
        res.set_header("Content-Range", "bytes */" + std::to_string(a.size));
        return sendJSON(res, 416, {{"message", "Range Not Satisfiable"}});
    }
    // start is a position in the file, while the offsets httplib passes to the provider count from
    // the start of the answer. Both ends of a range are inclusive, so 100-199 gives start 100 and
    // length 100.
    int64_t start = 0, length = a.size;
    if (range.kind == ByteRange::Part) {
        start = range.first;
        length = range.last - range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" +
                                            std::to_string(a.size));
    } else {
        res.status = 200;
    }
    // A cut answer still announces its full length, as a connection lost part-way does. Offsets
    // here count from the answer's first byte.
    int64_t cutAt =
        serial <= faults.cutRequests && faults.cutAfterBytes >= 0 ? faults.cutAfterBytes : -1;
    // cutAtByte is a position in the file, so it is shifted by start. For an answer starting at
    // 1000, cutAtByte 1500 cuts after 500 bytes; if cutAfterBytes also applies with 300, the
    // earlier cut at 300 wins. An answer starting beyond cutAtByte gets 0 and is dropped before
    // its first byte.
    if (faults.cutAtByte >= 0) {
        const int64_t at = std::max<int64_t>(0, faults.cutAtByte - start);
        cutAt = cutAt < 0 ? at : std::min(cutAt, at);
    }
    // Shifted in the same way: an answer that starts past stallAtByte stalls at once, and -1 means
    // no stall.
    const int64_t stallAt =
        faults.stallAtByte >= 0 ? std::max<int64_t>(0, faults.stallAtByte - start) : -1;
    auto counters = ctx.counters;
    auto stall = ctx.stall;
    std::shared_ptr<RatePacer> pacer, line;
    if (counters->shaping) {
        pacer = counters->shaping->connection(req.remote_addr, req.remote_port);
        line = counters->shaping->total();
    }
    // Placed after the early returns, so that 503, 304, 404 and 416 answers are not counted as
    // bodies under way.
    countActive(*counters, +1);
    // A body stops counting just before its last bytes go out: a client that starts its next
    // requests once it has them must never be seen with this one still under way.
    auto active = std::make_shared<std::atomic<bool>>(true);
    int64_t damageAt = -1;  // in the answer
    // The counter comes last so that it goes up only for an answer that really holds the chosen
    // byte. Whole-file answers are left intact, and a negative damageByteInRanges matches nothing
    // as start is at least 0.
    if (res.status == 206 && (faults.damageAsset.empty() || faults.damageAsset == a.name) &&
        faults.damageByteInRanges >= start && faults.damageByteInRanges < start + length &&
        (faults.damagedRangeAnswers <= 0 ||
         ++counters->damagedAnswers <= faults.damagedRangeAnswers)) {
        // For an answer covering 100-199 and damageByteInRanges 150, this gives 50.
        damageAt = faults.damageByteInRanges - start;
    }
    res.set_content_provider(
        size_t(length), "application/octet-stream",
        [fd, start, length, cutAt, stallAt, damageAt, counters, stall, pacer, line, active,
         name = a.name](size_t offset, size_t want, httplib::DataSink& sink) {
            // A cut at 0 still lets the headers out. This check also keeps the subtraction that
            // limits want below from going negative or reaching zero.
            if (cutAt >= 0 && int64_t(offset) >= cutAt) return false;  // drop the connection
            // stall returns true after it has held the answer, and the connection is then dropped.
            // It returns false when the stalls were already released, and the body goes on as
            // usual.
            if (stallAt >= 0 && int64_t(offset) == stallAt && stall && stall()) return false;
            char buf[32768];
            want = std::min(want, sizeof buf);
            if (cutAt >= 0) want = std::min(want, size_t(cutAt - int64_t(offset)));
            // Ends this piece exactly at the stall point. The check above compares for equality,
            // so a piece reaching past stallAt would skip the stall.
            if (stallAt > int64_t(offset)) want = std::min(want, size_t(stallAt - int64_t(offset)));
            // pread takes its position as an argument, so the read depends only on offset and not
            // on a file position kept between calls.
            ssize_t n = ::pread(fd, buf, want, off_t(start + int64_t(offset)));
            // Nothing was written, so httplib calls again with the same offset and the read is
            // repeated.
            if (n < 0 && errno == EINTR) return true;
            if (n <= 0) return false;  // file shrank or failed: abort the response
            // True only for the piece that holds the damaged byte. With damageAt at -1 the first
            // comparison fails for every offset.
            if (damageAt >= int64_t(offset) && damageAt < int64_t(offset) + n) {
                // XOR with a nonzero value changes the byte whatever it was, so the damage cannot
                // go unnoticed by a checksum of the content.
                buf[damageAt - int64_t(offset)] ^= 0x5a;
            }
            // Pays for the bytes actually read, which may be fewer than wanted. The connection's
            // own pacer is waited for first, then the one shared by the whole line.
            if (pacer) pacer->take(size_t(n));
            if (line) line->take(size_t(n));
            // Counted before the bytes go out, as the request log is: a client that has them
            // must find them counted.
            counters->bodyBytes += n;
            {
                std::lock_guard<std::mutex> lock(counters->perAssetMu);
                counters->bytesPerAsset[name] += n;
            }
            // exchange returns the old value, so of this place and the release callback only the
            // first to arrive lowers the count.
            if (int64_t(offset) + n == length && active->exchange(false)) {
                countActive(*counters, -1);
            }
            return sink.write(buf, size_t(n));
        },
        [fd, counters, active](bool) {
            ::close(fd);
            // Covers bodies that never reached their last piece: cut, stalled, failed, or
            // abandoned by the client.
            if (active->exchange(false)) countActive(*counters, -1);
        });
}

// --- handlers -----------------------------------------------------------------------------

void latestRelease(const Context& ctx, const Request& req, Response& res) {
    const std::string owner = req.matches[1], repo = req.matches[2];
    std::string tag = ctx.store.latestTag(owner, repo);
    if (tag.empty()) return notFound(res);
    Result<ReleaseInfo> rel = ctx.store.release(owner, repo, tag);
    if (!rel) return sendJSON(res, 500, {{"message", rel.error().message()}});
    // The text is built once and both hashed and sent, so the ETag always belongs to the exact
    // bytes of the body.
    const std::string text = releaseJSON(ctx, *rel).dump(2) + "\n";
    const std::string etag = weakETagOf(text);
    if (!etag.empty()) {
        if (answeredNotModified(req, res, etag)) return;
        res.set_header("ETag", etag);
    }
    res.status = 200;
    res.set_content(text, "application/json; charset=utf-8");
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
    // The asset lookup above settles whether the file exists; this loop finds its entry in the
    // release, which assetJSON needs for the addresses.
    for (const AssetFile& a : rel->assets) {
        if (a.name == file) return sendJSON(res, 200, assetJSON(ctx, *rel, a));
    }
    notFound(res);
}

// The web page of the latest release: a redirect to the page of its tag, whose address names the
// tag. Clients past the API's hourly allowance learn the latest tag from it; it is no API request.
void latestReleasePage(const Context& ctx, const Request& req, Response& res) {
    const std::string owner = req.matches[1], repo = req.matches[2];
    std::string tag = ctx.store.latestTag(owner, repo);
    if (tag.empty()) return notFound(res);
    res.set_redirect(ctx.apiBase + "/" + escapeElement(owner) + "/" + escapeElement(repo) +
                         "/releases/tag/" + escapeElement(tag),
                     302);
}

// The page of one release, so that a client following the redirect above lands somewhere.
void releasePage(const Context& ctx, const Request& req, Response& res) {
    const std::string owner = req.matches[1], repo = req.matches[2], tag = req.matches[3];
    Result<ReleaseInfo> rel = ctx.store.release(owner, repo, tag);
    if (!rel) return notFound(res);
    std::string page = "<!DOCTYPE html>\n<title>Release " + rel->tag + "</title>\n<ul>\n";
    for (const AssetFile& a : rel->assets) {
        const std::string href = "/" + escapeElement(owner) + "/" + escapeElement(repo) +
                                 "/releases/download/" + escapeElement(tag) + "/" +
                                 escapeElement(a.name);
        page += "<li><a href=\"" + href + "\">" + escapeElement(a.name) + "</a></li>\n";
    }
    page += "</ul>\n";
    res.status = 200;
    res.set_content(page, "text/html; charset=utf-8");
}

void assetByBrowserURL(const Context& ctx, const Request& req, Response& res) {
    auto a = ctx.store.asset(req.matches[1], req.matches[2], req.matches[3], req.matches[4]);
    if (!a) return notFound(res);
    sendFile(ctx, req, res, *a);
}

void assetDownload(const Context& ctx, const Request& req, Response& res) {
    // A wrong key gets the same 404 as a missing asset. The key is the pattern's first group, so
    // owner, repository, tag and file move up to groups 2 to 5.
    if (req.matches[1] != ctx.downloadKey) return notFound(res);
    auto a = ctx.store.asset(req.matches[2], req.matches[3], req.matches[4], req.matches[5]);
    if (!a) return notFound(res);
    sendFile(ctx, req, res, *a);
}

bool authorized(const Context& ctx, const Request& req) {
    // With no token configured every request passes, whatever Authorization header it carries.
    if (ctx.token.empty()) return true;
    std::string auth = req.get_header_value("Authorization");
    return auth == "Bearer " + ctx.token || auth == "token " + ctx.token;
}

}  // namespace

// bytesPerSecond must be positive, as take divides by it; LineShaping creates pacers only for
// positive rates. The burst is a tenth of a second's bytes, 100 at a rate of 1000, and at least
// one byte. rate_ is declared before burst_, which reads it here.
RatePacer::RatePacer(int64_t bytesPerSecond)
    : rate_(double(bytesPerSecond)),
      burst_(std::max(1.0, rate_ / 10)),
      tokens_(0),
      last_(std::chrono::steady_clock::now()) {}

// Takes the bytes first and then sleeps off the debt, so n may be larger than the burst. On a
// fresh pacer at 1000 bytes a second, taking 500 sleeps about half a second; a second thread
// taking 500 at the same moment finds the debt at 1000 and sleeps about one second. The sleep is
// outside the lock, so other threads can join the queue meanwhile.
void RatePacer::take(size_t n) {
    double debt;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto now = std::chrono::steady_clock::now();
        tokens_ =
            std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
        last_ = now;
        tokens_ -= double(n);
        debt = -tokens_;
    }
    // In debt: wait until the bytes just taken have been earned. Bytes taken by others meanwhile
    // deepen the debt, so each waits behind those taken before it.
    if (debt > 0) std::this_thread::sleep_for(std::chrono::duration<double>(debt / rate_));
}

std::chrono::steady_clock::time_point RatePacer::lastUse() const {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
}

LineShaping::LineShaping(int64_t perConnection, int64_t total)
    : perConnection_(perConnection),
      total_(total > 0 ? std::make_shared<RatePacer>(total) : nullptr) {}

// The same address and port give the same pacer while it stays in the table. The returned pointer
// shares ownership, so an answer under way keeps its pacer even if the table forgets it.
std::shared_ptr<RatePacer> LineShaping::connection(const std::string& addr, int port) {
    if (perConnection_ <= 0) return nullptr;
    const std::string key = addr + " " + std::to_string(port);
    std::lock_guard<std::mutex> lock(mu_);
    // Connections that have long ended are forgotten, so the table stays small.
    constexpr size_t kKeep = 256;
    if (connections_.size() > kKeep) {
        const auto idle = std::chrono::steady_clock::now() - std::chrono::seconds(30);
        // Calls lastUse with mu_ held, so the lock order is the table first, then the pacer; a
        // pacer must not call back into the table under its own lock. Erasing before the lookup
        // below keeps the entry about to be returned out of reach.
        std::erase_if(connections_, [&](const auto& kv) { return kv.second->lastUse() < idle; });
    }
    std::shared_ptr<RatePacer>& p = connections_[key];
    if (!p) p = std::make_shared<RatePacer>(perConnection_);
    return p;
}

// Handlers read the captured groups by position, so a change to a pattern's groups must be matched
// in its handler. httplib tries the patterns in the order they were registered, which decides for
// a path that fits two of them. An element never spans a slash, so the API address of a latest
// release does not fit the page's pattern.
const std::vector<Route>& routeTable() {
    static const std::vector<Route> table = {
        {"latest release", R"(/repos/([^/]+)/([^/]+)/releases/latest)", Access::Repository,
         latestRelease},
        {"asset via API", R"(/repos/([^/]+)/([^/]+)/releases/assets/([^/]+)/([^/]+))",
         Access::Repository, assetByAPI},
        {"asset via browser address", R"(/([^/]+)/([^/]+)/releases/download/([^/]+)/([^/]+))",
         Access::Repository, assetByBrowserURL},
        {"latest release page", R"(/([^/]+)/([^/]+)/releases/latest)", Access::Repository,
         latestReleasePage},
        {"release page", R"(/([^/]+)/([^/]+)/releases/tag/([^/]+))", Access::Repository,
         releasePage},
        {"asset download", R"(/download/([^/]+)/([^/]+)/([^/]+)/([^/]+)/([^/]+))", Access::Download,
         assetDownload},
    };
    return table;
}

void registerRoutes(httplib::Server& server, std::shared_ptr<const Context> ctx) {
    for (const Route& route : routeTable()) {
        // Captures ctx by value, so the context lives as long as the server holds its handlers.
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
        // Gives paths that match no route the same body as a handler's own 404. Answers that
        // already have a body, and other error statuses, stay as they are.
        if (res.body.empty() && res.status == 404) notFound(res);
    });
}

std::string escapeElement(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char matters: a byte above 127 in a signed char would be negative and index outside
    // hex. Encoding goes byte by byte, so "a/b" becomes "a%2Fb" and a two-byte UTF-8 letter
    // becomes two escapes.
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

bool ifNoneMatchHits(const std::string& header, const std::string& etag) {
    auto opaque = [](std::string_view tag) {
        std::string t = trimSpace(tag);
        return hasPrefix(t, "W/") ? t.substr(2) : t;
    };
    const std::string want = opaque(etag);
    std::string_view rest = header;
    // An empty header never enters the loop and so never hits. Splitting at each comma suits the
    // tags built here, which contain none. For the header W/"a", "b" and the etag "b", the first
    // piece fails and the second hits.
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string tag = opaque(rest.substr(0, comma));
        // Empty pieces, as from a doubled comma, are skipped so that they cannot match an empty
        // etag.
        if (tag == "*" || (!tag.empty() && tag == want)) return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

ByteRange parseByteRange(const std::string& header, int64_t size) {
    ByteRange whole;
    constexpr std::string_view unit = "bytes=";
    std::string v = trimSpace(header);
    if (!hasPrefix(v, unit)) return whole;
    v = trimSpace(std::string_view(v).substr(unit.size()));
    if (v.find(',') != std::string_view::npos) return whole;  // several ranges: send it all
    size_t dash = v.find('-');
    if (dash == std::string_view::npos) return whole;
    auto number = [](std::string_view raw, int64_t* out) {
        std::string t = trimSpace(raw);
        // Eighteen digits stay below the int64_t limit of about 9.2e18, so the sum below cannot
        // overflow; nineteen could.
        if (t.empty() || t.size() > 18) return false;
        int64_t n = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        *out = n;
        return true;
    };
    std::string firstText = v.substr(0, dash), lastText = v.substr(dash + 1);
    int64_t first = 0, last = 0;
    if (trimSpace(firstText).empty()) {
        // "-n": the last n bytes.
        if (!number(lastText, &last) || last == 0) return {ByteRange::Unsatisfiable};
        if (size == 0) return {ByteRange::Unsatisfiable};
        // "bytes=-500" of a 2000-byte file gives 1500-1999. Of a 200-byte file it gives 0-199, as
        // asking for more than there is yields everything.
        return {ByteRange::Part, size - std::min(last, size), size - 1};
    }
    if (!number(firstText, &first)) return whole;
    if (trimSpace(lastText).empty()) {
        // For an empty file this is -1, but the check of first against size below refuses the
        // range before last is used.
        last = size - 1;
    } else if (!number(lastText, &last) || last < first) {
        return whole;
    }
    if (first >= size) return {ByteRange::Unsatisfiable};
    // An end past the file is pulled back: "bytes=900-2000" of 1000 bytes gives 900-999, so the
    // length sendFile computes stays within the file.
    return {ByteRange::Part, first, std::min(last, size - 1)};
}

}  // namespace ov::relserver
