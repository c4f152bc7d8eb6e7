// The HTTP client every request to the release service goes through: GET only, libcurl
// underneath. Answers come from the network and are untrusted: every buffer they fill has a named
// cap, and bodies are handed on in pieces of at most kHttpChunkBytes, never held whole.
//
// Redirects are followed here, not by libcurl, so that "Authorization" reaches only the origin
// first asked (scheme, host and port) while every other header goes along to every host. One
// deadline covers the whole exchange: connecting, every hop, and the body; a transfer that may
// take as long as it keeps receiving bytes has no deadline but a stall limit. Proxies come from the
// standard environment variables or the system's settings (transfer/http_proxy.h). TLS is verified
// against the system's roots, plus the extra ones the entry point hands over with setHttpTrust.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace ov {

// Largest piece of a body handed to a sink at once.
inline constexpr size_t kHttpChunkBytes = 32 * 1024;
// Most redirects followed for one request; one more is an error.
inline constexpr int kHttpMaxRedirects = 10;
// Cap on all response header lines of one answer, together.
inline constexpr size_t kHttpMaxHeaderBytes = 64 * 1024;
// As httpSend's limit: no deadline for the whole exchange (a stall limit must then be given).
inline constexpr std::chrono::milliseconds kHttpNoTimeLimit = std::chrono::milliseconds::max();

// Header names compare without regard to ASCII case.
class HttpHeaders {
  public:
    // Replaces every value already set under the name.
    void set(std::string_view name, std::string_view value);
    // Keeps the values already set (answers may repeat a header).
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    const std::string* get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// What a group of exchanges really cost, counted where requests are sent: every request (each
// hop of a redirect chain is one, and so is every retry) and every body byte received, whatever
// became of it. Safe to share between threads.
struct HttpTally {
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> bodyBytes{0};
};

struct HttpRequest {
    std::string url;
    HttpHeaders headers;
    // Counts this request and every copy of it; none when null.
    std::shared_ptr<HttpTally> tally;
    // False: a redirect is the answer itself (its "Location" read by the caller), not followed.
    bool followRedirects = true;
};

// A GET request for url; fails when the address cannot be parsed.
Result<HttpRequest> newGetRequest(const std::string& url);

// The final answer of an exchange (after redirects), with its body still to be read. Destroying
// it closes the transfer, read or not.
class HttpResponse {
  public:
    ~HttpResponse();
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    int statusCode() const;
    // Code and reason phrase, such as "404 Not Found"; the standard phrase when the answer gave
    // none (HTTP/2 has none).
    const std::string& status() const;
    // The announced body length, -1 when none.
    int64_t contentLength() const;
    // The address that gave this answer (the last hop).
    const std::string& url() const;
    const HttpHeaders& headers() const;

    // Reads the body to its end, handing each piece (at most kHttpChunkBytes) to sink. An error
    // from sink stops the transfer and is returned unchanged; so is a transfer failure (connection
    // lost, body cut short, time limit). The body can be read once.
    Error read(const std::function<Error(const char* data, size_t n)>& sink);
    // Reads at most limit bytes of the body into *out; *more tells whether the body went on past
    // the limit (the rest is not read). A transfer failure is returned with what arrived before it
    // left in *out.
    Error readUpTo(size_t limit, std::string* out, bool* more);

    struct Impl;
    explicit HttpResponse(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

// Trusted roots on top of the system's, as the entry point settled them (SSL_CERT_FILE and
// SSL_CERT_DIR); empty fields add nothing. certDir may list several folders separated by ":".
struct HttpTrust {
    std::string certFile;
    std::string certDir;
};
// The roots every later exchange trusts; none until this is called.
void setHttpTrust(HttpTrust trust);

// Sends req and returns the final answer once its header has arrived. limit is the time for the
// whole exchange, the body's reading included (kHttpNoTimeLimit: none). With a stallLimit above
// zero, the exchange also fails when no body byte arrives for that long: each hop's connection
// and complete header must come within it too, so a server cannot hold the exchange by
// trickling header lines. Errors read "GET <url>: <reason>"; failures of the connection
// (refused, reset, cut short, stalled, out of time) are of kind Transient.
Result<std::unique_ptr<HttpResponse>> httpSend(
    const HttpRequest& req, std::chrono::milliseconds limit,
    std::chrono::milliseconds stallLimit = std::chrono::milliseconds::zero());

// The standard reason phrase for an HTTP status code ("" when unknown).
std::string httpStatusPhrase(int code);

// Whether two absolute addresses have the same origin: scheme, host (ASCII case ignored) and port,
// a missing port being the scheme's default. Credentials follow a redirect only within it.
bool httpSameOrigin(const std::string& a, const std::string& b);

}  // namespace ov
