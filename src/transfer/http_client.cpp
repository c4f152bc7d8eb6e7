#include "transfer/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/format.h"
#include "core/scope_exit.h"
#include "core/strings.h"
#include "core/try.h"
#include "transfer/http_proxy_curl.h"

namespace ov {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's receive buffer: what it reads from the socket at once. Larger than a body chunk so
// that a fast connection needs fewer reads; the pieces handed on are still kHttpChunkBytes at most.
constexpr long kReceiveBufferBytes = 128 * 1024;
// Longest single wait in the transfer loop, so the deadline is checked at least this often.
constexpr int kPollSliceMs = 1000;

void ensureCurlInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Addresses in error texts, which reach the log and the screen, never show a user name or
// password written into them.
std::string shown(std::string_view url) { return redactUserInfo(url); }

// The scheme of an absolute address ("" when it has none), lower case.
std::string schemeOf(std::string_view url) {
    size_t i = 0;
    while (i < url.size()) {
        char c = url[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(alpha || (i > 0 && other))) break;
        ++i;
    }
    if (i == 0 || i >= url.size() || url[i] != ':') return "";
    return toLowerASCII(url.substr(0, i));
}

Error checkScheme(const std::string& url) {
    std::string scheme = schemeOf(url);
    if (scheme != "http" && scheme != "https") {
        return errorf("GET %s: unsupported protocol scheme \"%s\"", shown(url).c_str(),
                      scheme.c_str());
    }
    return {};
}

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
};

// The host of an absolute address, lower case (IPv6 literals keep their brackets).
Result<std::string> hostOf(const std::string& url) {
    UrlHandle u;
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0)) {
        return errorf("parse %s: %s", shown(url).c_str(), curl_url_strerror(rc));
    }
    char* host = nullptr;
    if (CURLUcode rc = curl_url_get(u.h, CURLUPART_HOST, &host, 0)) {
        return errorf("parse %s: %s", shown(url).c_str(), curl_url_strerror(rc));
    }
    std::string out = toLowerASCII(host);
    curl_free(host);
    return out;
}

// "scheme://host:port" of an absolute address, lower case, with the scheme's default port
// written out; "" when the address cannot be parsed.
std::string originOf(const std::string& url) {
    UrlHandle u;
    if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
    auto part = [&](CURLUPart which, unsigned flags) -> std::string {
        char* text = nullptr;
        if (curl_url_get(u.h, which, &text, flags) != CURLUE_OK || text == nullptr) return "";
        std::string out = toLowerASCII(text);
        curl_free(text);
        return out;
    };
    std::string scheme = part(CURLUPART_SCHEME, 0);
    std::string host = part(CURLUPART_HOST, 0);
    std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty() || port.empty()) return "";
    return scheme + "://" + host + ":" + port;
}

// Resolves a Location value against the address that sent it.
Result<std::string> resolveLocation(const std::string& base, const std::string& location) {
    UrlHandle u;
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0)) {
        return errorf("parse %s: %s", shown(base).c_str(), curl_url_strerror(rc));
    }
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, location.c_str(), CURLU_URLENCODE)) {
        return errorf("GET %s: redirect to unusable address \"%s\": %s", shown(base).c_str(),
                      shown(location).c_str(), curl_url_strerror(rc));
    }
    char* full = nullptr;
    if (CURLUcode rc = curl_url_get(u.h, CURLUPART_URL, &full, 0)) {
        return errorf("GET %s: redirect to unusable address \"%s\": %s", shown(base).c_str(),
                      shown(location).c_str(), curl_url_strerror(rc));
    }
    std::string out = full;
    curl_free(full);
    return out;
}

// Failures of the connection rather than of the request: worth another try.
bool transientCode(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

bool isRedirect(int code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Headers that carry credentials: they go only to the origin first asked.
bool isCredentialHeader(std::string_view name) {
    return equalFoldASCII(name, "Authorization") || equalFoldASCII(name, "WWW-Authenticate") ||
           equalFoldASCII(name, "Cookie") || equalFoldASCII(name, "Cookie2");
}

// On macOS, libcurl over OpenSSL knows no trusted roots of its own: the system keeps them as
// one PEM bundle here. Elsewhere libcurl's built-in default already is the system's.
#if defined(__APPLE__)
constexpr const char* kSystemRootsFile = "/etc/ssl/cert.pem";
#else
constexpr const char* kSystemRootsFile = nullptr;
#endif

std::mutex trustMu;
HttpTrust trustSetting;  // guarded by trustMu

HttpTrust currentTrust() {
    std::lock_guard<std::mutex> lock(trustMu);
    return trustSetting;
}

// Adds the extra roots of the exchange (its HttpTrust, passed as data) to those libcurl has
// already loaded from the system.
CURLcode addExtraRoots(CURL*, void* sslctx, void* data) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    if (store == nullptr) return CURLE_OK;
    const HttpTrust& trust = *static_cast<const HttpTrust*>(data);
    if (!trust.certFile.empty()) X509_STORE_load_locations(store, trust.certFile.c_str(), nullptr);
    if (!trust.certDir.empty()) {
        // Like OpenSSL, the setting may list several folders separated by ":".
        const std::string& list = trust.certDir;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string one = list.substr(start, end - start);
            if (!one.empty()) X509_STORE_load_locations(store, nullptr, one.c_str());
            start = end + 1;
        }
    }
    ERR_clear_error();  // an unreadable extra file is no reason to fail; the roots decide
    return CURLE_OK;
}

}  // namespace

void setHttpTrust(HttpTrust trust) {
    std::lock_guard<std::mutex> lock(trustMu);
    trustSetting = std::move(trust);
}

// ---- HttpHeaders ----

void HttpHeaders::set(std::string_view name, std::string_view value) {
    remove(name);
    fields_.emplace_back(std::string(name), std::string(value));
}

void HttpHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const auto& f) { return equalFoldASCII(f.first, name); }),
                  fields_.end());
}

const std::string* HttpHeaders::get(std::string_view name) const {
    for (const auto& f : fields_) {
        if (equalFoldASCII(f.first, name)) return &f.second;
    }
    return nullptr;
}

Result<HttpRequest> newGetRequest(const std::string& url) {
    TRY(checkScheme(url));
    TRY(hostOf(url));  // an address without a host is refused here
    HttpRequest req;
    req.url = url;
    return req;
}

// ---- the transfer ----

struct HttpResponse::Impl {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    Clock::time_point deadline;
    std::chrono::milliseconds limit{0};
    bool unlimited = false;                   // no deadline for the whole exchange
    std::chrono::milliseconds stallLimit{0};  // 0: no limit
    Clock::time_point lastData;               // when the hop started or the last body byte came
    std::string url;                          // the current hop
    HttpTrust trust;                          // extra roots, taken once for the exchange
    std::shared_ptr<HttpTally> tally;         // counts requests and body bytes; may be null
    char errbuf[CURL_ERROR_SIZE] = {};

    // The current hop's answer.
    int code = 0;
    std::string reason;
    std::string status;
    HttpHeaders headers;
    size_t headerBytes = 0;
    bool headerTooLarge = false;
    bool headerDone = false;
    int64_t contentLength = -1;

    bool attached = false;  // easy is in multi
    bool done = false;
    CURLcode result = CURLE_OK;
    bool paused = false;
    bool bodyTaken = false;
    const std::function<Error(const char*, size_t)>* sink = nullptr;
    Error sinkError;

    ~Impl() {
        if (attached) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(headerList);
    }

    void resetHop() {
        if (attached) curl_multi_remove_handle(multi, easy);
        attached = false;
        code = 0;
        reason.clear();
        status.clear();
        headers = HttpHeaders();
        headerBytes = 0;
        headerTooLarge = false;
        headerDone = false;
        contentLength = -1;
        done = false;
        result = CURLE_OK;
        paused = false;
        errbuf[0] = 0;
        curl_slist_free_all(headerList);
        headerList = nullptr;
    }

    static size_t onHeader(char* buf, size_t size, size_t n, void* ud) {
        auto* t = static_cast<Impl*>(ud);
        size_t len = size * n;
        // Header lines do not hold off the stall limit: a hop's whole header must come within it.
        if (t->headerDone) return len;  // trailers after the body
        t->headerBytes += len;
        if (t->headerBytes > kHttpMaxHeaderBytes) {
            t->headerTooLarge = true;
            return 0;
        }
        std::string_view line(buf, len);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (hasPrefix(line, "HTTP/")) {
            // A new status line: "HTTP/1.1 404 Not Found", "HTTP/2 200 ".
            t->code = 0;
            t->reason.clear();
            t->headers = HttpHeaders();
            size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::string_view rest = line.substr(sp + 1);
                size_t i = 0;
                int code = 0;
                while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9')
                    code = code * 10 + (rest[i++] - '0');
                t->code = code;
                if (i < rest.size() && rest[i] == ' ') t->reason = trimSpace(rest.substr(i + 1));
            }
            return len;
        }
        if (line.empty()) {
            // End of a header block; an interim answer (1xx) is followed by another.
            if (t->code >= 100 && t->code < 200 && t->code != 101) return len;
            t->headerDone = true;
            return len;
        }
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(trimSpace(line.substr(0, colon)));
            std::string value(trimSpace(line.substr(colon + 1)));
            t->headers.add(std::move(name), std::move(value));
        }
        return len;
    }

    static size_t onBody(char* data, size_t size, size_t n, void* ud) {
        auto* t = static_cast<Impl*>(ud);
        size_t len = size * n;
        if (t->sink == nullptr) {
            // Nobody reads yet (the header just arrived): libcurl keeps this data until resumed.
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t->lastData = Clock::now();
        if (t->tally) t->tally->bodyBytes += len;
        for (size_t off = 0; off < len; off += kHttpChunkBytes) {
            size_t k = std::min(kHttpChunkBytes, len - off);
            if (Error e = (*t->sink)(data + off, k)) {
                t->sinkError = e;
                return 0;  // stops the transfer
            }
        }
        return len;
    }

    static std::string durationText(std::chrono::milliseconds d) {
        auto ms = d.count();
        if (ms % 1000 == 0) return strformat("%llds", static_cast<long long>(ms / 1000));
        return strformat("%lldms", static_cast<long long>(ms));
    }
    std::string limitText() const { return durationText(limit); }

    Error timeoutError() const {
        return errorf("GET %s: time limit of %s exceeded", shown(url).c_str(), limitText().c_str())
            .withKind(ErrorKind::Transient);
    }

    Error stallError() const {
        return errorf("GET %s: nothing received for %s", shown(url).c_str(),
                      durationWords(stallLimit).c_str())
            .withKind(ErrorKind::Transient);
    }

    Error transportError(CURLcode rc) const {
        if (rc == CURLE_OPERATION_TIMEDOUT) return timeoutError();
        if (headerTooLarge) {
            return errorf("GET %s: response header larger than %zu bytes", shown(url).c_str(),
                          kHttpMaxHeaderBytes);
        }
        std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        while (!why.empty() && (why.back() == '\n' || why.back() == '.')) why.pop_back();
        Error e = errorf("GET %s: %s", shown(url).c_str(), why.c_str());
        return transientCode(rc) ? std::move(e).withKind(ErrorKind::Transient) : e;
    }

    // Time left before the stall limit is reached; a large value without a limit.
    long long stallLeftMs() const {
        if (stallLimit.count() <= 0) return kPollSliceMs;
        return std::chrono::duration_cast<std::chrono::milliseconds>(lastData + stallLimit -
                                                                     Clock::now())
            .count();
    }

    // Drives the transfer until stop() holds or it ends. Fails on a loop error or the deadline.
    template <class Pred>
    Error run(Pred stop) {
        while (!stop() && !done) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK)
                return errorf("GET %s: %s", shown(url).c_str(), curl_multi_strerror(mc));
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
                if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
                    done = true;
                    result = m->data.result;
                }
            }
            if (stop() || done) break;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) return timeoutError();
            long long stallLeft = stallLeftMs();
            if (stallLeft <= 0) return stallError();
            int wait = static_cast<int>(std::min<long long>({left, kPollSliceMs, stallLeft}));
            mc = curl_multi_poll(multi, nullptr, 0, wait, nullptr);
            if (mc != CURLM_OK)
                return errorf("GET %s: %s", shown(url).c_str(), curl_multi_strerror(mc));
        }
        return {};
    }

    Error startHop(const HttpRequest& req, bool sendCredentials) {
        resetHop();
        for (const auto& [name, value] : req.headers.all()) {
            if (!sendCredentials && isCredentialHeader(name)) continue;
            if (value.find_first_of("\r\n", 0) != std::string::npos ||
                value.find('\0') != std::string::npos) {
                return errorf("GET %s: invalid value for header \"%s\"", shown(url).c_str(),
                              name.c_str());
            }
            // "Name;" is libcurl's way to send a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            curl_slist* next = curl_slist_append(headerList, line.c_str());
            if (next == nullptr) return errorf("GET %s: out of memory", shown(url).c_str());
            headerList = next;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return timeoutError();

        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, unlimited ? 0L : static_cast<long>(left));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        applyHttpProxy(easy, url);
        // Extra roots from the environment, on top of the system's. Where the TLS backend offers
        // no context hook, the variables replace libcurl's defaults instead. Where the system's
        // roots must be named (macOS), the variables replace them.
        const std::string& file = trust.certFile;
        const std::string& dir = trust.certDir;
        const bool fromEnvironment = !file.empty() || !dir.empty();
        if (kSystemRootsFile != nullptr && !fromEnvironment) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, kSystemRootsFile);
        }
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &trust);
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addExtraRoots) != CURLE_OK) {
            if (!file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
            if (!dir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, dir.c_str());
        }
        if (CURLMcode mc = curl_multi_add_handle(multi, easy)) {
            return errorf("GET %s: %s", shown(url).c_str(), curl_multi_strerror(mc));
        }
        attached = true;
        lastData = Clock::now();
        return {};
    }

    Error readBody(const std::function<Error(const char*, size_t)>& fn) {
        if (bodyTaken) return errorf("GET %s: body already read", shown(url).c_str());
        bodyTaken = true;
        sink = &fn;
        ScopeExit unsetSink([this] { sink = nullptr; });
        lastData = Clock::now();  // the wait for the reader is not the server's stall
        if (paused) {
            paused = false;
            CURLcode rc = curl_easy_pause(easy, CURLPAUSE_CONT);  // may deliver the held data now
            if (sinkError) return sinkError;
            if (rc != CURLE_OK) return transportError(rc);
        }
        TRY(run([] { return false; }));
        if (sinkError) return sinkError;
        if (result != CURLE_OK) return transportError(result);
        return {};
    }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;
int HttpResponse::statusCode() const { return impl_->code; }
const std::string& HttpResponse::status() const { return impl_->status; }
int64_t HttpResponse::contentLength() const { return impl_->contentLength; }
const std::string& HttpResponse::url() const { return impl_->url; }
const HttpHeaders& HttpResponse::headers() const { return impl_->headers; }

Error HttpResponse::read(const std::function<Error(const char*, size_t)>& sink) {
    return impl_->readBody(sink);
}

Error HttpResponse::readUpTo(size_t limit, std::string* out, bool* more) {
    out->clear();
    *more = false;
    bool stopped = false;
    std::function<Error(const char*, size_t)> sink = [&](const char* data, size_t n) -> Error {
        size_t room = limit - out->size();
        if (n > room) {
            out->append(data, room);
            *more = true;
            stopped = true;
            return Error("limit reached");
        }
        out->append(data, n);
        return {};
    };
    Error e = impl_->readBody(sink);
    if (stopped) return {};
    return e;
}

Result<std::unique_ptr<HttpResponse>> httpSend(const HttpRequest& req,
                                               std::chrono::milliseconds limit,
                                               std::chrono::milliseconds stallLimit) {
    ensureCurlInit();
    TRY(checkScheme(req.url));
    TRY(hostOf(req.url));
    if (limit == kHttpNoTimeLimit && stallLimit.count() <= 0) {
        return errorf("GET %s: neither a time limit nor a stall limit", shown(req.url).c_str());
    }

    auto t = std::make_unique<HttpResponse::Impl>();
    t->limit = limit;
    t->stallLimit = stallLimit;
    t->unlimited = limit == kHttpNoTimeLimit;
    t->deadline = t->unlimited ? Clock::time_point::max() : Clock::now() + limit;
    t->trust = currentTrust();
    t->tally = req.tally;
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (t->multi == nullptr || t->easy == nullptr)
        return errorf("GET %s: cannot start libcurl", shown(req.url).c_str());

    t->url = req.url;
    // Credentials go along while every hop so far stayed at the first address's origin; once a
    // hop leaves it (another host, port or scheme), they stay behind for the rest of the chain.
    bool credentials = true;
    for (int hop = 0;; ++hop) {
        TRY(hostOf(t->url));  // an address without a host is refused here
        credentials = credentials && httpSameOrigin(t->url, req.url);
        TRY(t->startHop(req, credentials));
        if (t->tally) ++t->tally->requests;
        TRY(t->run([&] { return t->headerDone; }));
        if (Error e = proxyAuthenticationError(t->easy, t->url, t->headerDone ? t->code : 0))
            return e;
        if (!t->headerDone) {
            if (t->result != CURLE_OK) return t->transportError(t->result);
            return errorf("GET %s: answer without a header", shown(t->url).c_str())
                .withKind(ErrorKind::Transient);
        }
        const std::string* location = t->headers.get("Location");
        if (req.followRedirects && isRedirect(t->code) && location && !location->empty()) {
            if (hop >= kHttpMaxRedirects) {
                return errorf("GET %s: stopped after %d redirects", shown(t->url).c_str(),
                              kHttpMaxRedirects);
            }
            std::string next = TRY(resolveLocation(t->url, *location));
            TRY(checkScheme(next));
            t->url = next;
            continue;
        }
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        t->contentLength = length >= 0 ? static_cast<int64_t>(length) : -1;
        std::string phrase = t->reason.empty() ? httpStatusPhrase(t->code) : t->reason;
        t->status =
            phrase.empty() ? std::to_string(t->code) : std::to_string(t->code) + " " + phrase;
        return std::make_unique<HttpResponse>(std::move(t));
    }
}

bool httpSameOrigin(const std::string& a, const std::string& b) {
    std::string origin = originOf(a);
    return !origin.empty() && origin == originOf(b);
}

std::string httpStatusPhrase(int code) {
    // The standard reason phrases, for answers (HTTP/2 and later) that carry none.
    static constexpr struct {
        int code;
        const char* phrase;
    } kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Request Entity Too Large"},
        {414, "Request URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& p : kPhrases) {
        if (p.code == code) return p.phrase;
    }
    return "";
}

}  // namespace ov
