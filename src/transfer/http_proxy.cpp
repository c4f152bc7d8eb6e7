#include "transfer/http_proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/format.h"
#include "core/strings.h"
#include "transfer/http_proxy_curl.h"

namespace ov {

namespace {

// A proxy the system names without a port is taken at HTTP's own port. libcurl's default for a
// proxy (1080) is a SOCKS habit that no system setting means.
constexpr int kDefaultSystemProxyPort = 80;

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case; IPv6 literals in brackets
    std::string port;    // "" when the address names none
};

// The parts of an address; empty parts when it cannot be parsed. guessScheme lets a bare
// "host:port" through, as libcurl takes a proxy variable.
UrlParts partsOf(const std::string& url, bool guessScheme) {
    UrlParts out;
    CURLU* u = curl_url();
    if (u == nullptr) return out;
    unsigned flags = CURLU_NON_SUPPORT_SCHEME | (guessScheme ? CURLU_GUESS_SCHEME : 0u);
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK) {
        auto part = [&](CURLUPart which) -> std::string {
            char* text = nullptr;
            if (curl_url_get(u, which, &text, 0) != CURLUE_OK || text == nullptr) return "";
            std::string s = toLowerASCII(text);
            curl_free(text);
            return s;
        };
        out.scheme = part(CURLUPART_SCHEME);
        out.host = part(CURLUPART_HOST);
        out.port = part(CURLUPART_PORT);
    }
    curl_url_cleanup(u);
    return out;
}

bool isDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Octets of a dotted IPv4 prefix ("169.254" → {169, 254}); empty when it is not one.
std::vector<std::string> ipv4Octets(std::string_view s) {
    std::vector<std::string> octets;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view one =
            s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (!isDigits(one) || one.size() > 3 || std::stoi(std::string(one)) > 255) return {};
        octets.emplace_back(std::to_string(std::stoi(std::string(one))));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return octets.size() <= 4 ? octets : std::vector<std::string>{};
}

std::string cidr(const std::vector<std::string>& octets, int bits) {
    std::string out;
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) out += '.';
        out += i < octets.size() ? octets[i] : "0";
    }
    return out + "/" + std::to_string(bits);
}

bool isHostName(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return s.find("..") == std::string_view::npos;
}

bool isIPv6Text(std::string_view s) {
    if (std::count(s.begin(), s.end(), ':') < 2) return false;
    return s.find_first_not_of("0123456789abcdefABCDEF:./") == std::string_view::npos;
}

// A name without a dot: what the system calls a simple host name. Address literals are not.
bool isSimpleHostName(std::string_view host) {
    return !host.empty() && host.find('.') == std::string_view::npos &&
           host.find(':') == std::string_view::npos && host.front() != '[';
}

std::string systemProxyAddress(bool enabled, const std::string& host, int port) {
    const std::string h = trimSpace(host);
    if (!enabled || h.empty()) return "";
    const std::string bracketed =
        h.find(':') != std::string::npos && h.front() != '[' ? "[" + h + "]" : h;
    const int p = port > 0 && port <= 65535 ? port : kDefaultSystemProxyPort;
    return "http://" + bracketed + ":" + std::to_string(p);
}

std::mutex settingsMu;
std::shared_ptr<const HttpProxySettings> current;  // guarded by settingsMu; null: never set

std::shared_ptr<const HttpProxySettings> currentSettings() {
    std::lock_guard<std::mutex> lock(settingsMu);
    return current;
}

}  // namespace

// The system's patterns and libcurl's list differ; what is translated and what cannot be:
// - "*" (every host) is libcurl's "*" too.
// - "*.example.com" and ".example.com" (hosts in the domain) become ".example.com", which libcurl
//   matches against the end of the host name. libcurl also lets "example.com" itself through,
//   which the system's "*." form does not say: the one host more goes straight, not through.
// - "example.com" stays as it is; libcurl then also lets the domain's hosts
//   ("www.example.com") through, which the system may send to the proxy. libcurl has no form
//   for one host alone.
// - Addresses: "10.1.2.3" stays; the system's shortened networks ("169.254/16", "10/8") are
//   written out ("169.254.0.0/16"), and trailing wildcards ("192.168.*") become the network
//   they cover ("192.168.0.0/16"); IPv6 addresses and networks stay as they are.
// - A wildcard anywhere else ("www.*.com", "*example.com") and an entry with a port
//   ("example.com:8080") have no libcurl form: they are left out, so those hosts go through
//   the proxy.
// - ExcludeSimpleHostnames is no list entry: applyHttpProxy sends each request for a host
//   without a dot straight to it.
std::string curlNoProxyEntry(std::string_view pattern) {
    std::string p = toLowerASCII(trimSpace(std::string(pattern)));
    if (p.empty()) return "";
    if (p == "*") return "*";
    if (p.size() > 2 && p.front() == '[' && p.back() == ']') p = p.substr(1, p.size() - 2);
    if (isIPv6Text(p)) return p;
    if (size_t slash = p.find('/'); slash != std::string::npos) {
        std::vector<std::string> octets = ipv4Octets(std::string_view(p).substr(0, slash));
        std::string bits = p.substr(slash + 1);
        if (octets.empty() || !isDigits(bits) || bits.size() > 2 || std::stoi(bits) > 32) return "";
        return cidr(octets, std::stoi(bits));
    }
    std::string_view rest = p;
    int wildcards = 0;
    while (rest.size() >= 2 && rest.substr(rest.size() - 2) == ".*") {
        rest.remove_suffix(2);
        ++wildcards;
    }
    if (wildcards > 0) {
        std::vector<std::string> octets = ipv4Octets(rest);
        if (octets.empty() || octets.size() + wildcards > 4) return "";
        return cidr(octets, static_cast<int>(octets.size()) * 8);
    }
    if (hasPrefix(p, "*.")) p = p.substr(1);
    if (p.front() == '.') {
        return isHostName(std::string_view(p).substr(1)) ? p : "";
    }
    return isHostName(p) ? p : "";
}

HttpProxySettings httpProxySettings(const SystemProxies& system, const ProxyEnvironment& env) {
    HttpProxySettings s;
    s.environment = env;
    if (env.any()) {
        s.fromEnvironment = true;
        return s;
    }
    s.httpProxy = systemProxyAddress(system.httpEnable, system.httpProxy, system.httpPort);
    s.httpsProxy = systemProxyAddress(system.httpsEnable, system.httpsProxy, system.httpsPort);
    s.excludeSimpleHostnames = system.excludeSimpleHostnames;
    s.autoConfigIgnored = system.autoConfigEnable;
    for (const std::string& pattern : system.exceptions) {
        if (trimSpace(pattern).empty()) continue;
        std::string entry = curlNoProxyEntry(pattern);
        if (entry.empty()) {
            s.untranslated.push_back(pattern);
            continue;
        }
        if (!s.noProxy.empty()) s.noProxy += ',';
        s.noProxy += entry;
    }
    return s;
}

ProxyChoice proxyChoiceFor(const HttpProxySettings& settings, const std::string& url) {
    ProxyChoice c;
    if (settings.fromEnvironment) return c;
    c.libcurlDecides = false;
    const UrlParts parts = partsOf(url, false);
    c.proxy = parts.scheme == "https"  ? settings.httpsProxy
              : parts.scheme == "http" ? settings.httpProxy
                                       : std::string();
    if (settings.excludeSimpleHostnames && isSimpleHostName(parts.host)) c.proxy.clear();
    if (!c.proxy.empty()) c.noProxy = settings.noProxy;
    return c;
}

std::string proxyShownFor(const HttpProxySettings& settings, const std::string& url) {
    const std::string scheme = partsOf(url, false).scheme;
    std::string proxy;
    if (settings.fromEnvironment) {
        const ProxyEnvironment& env = settings.environment;
        proxy = scheme == "https" ? env.httpsProxy : scheme == "http" ? env.httpProxy : "";
        if (proxy.empty()) proxy = env.allProxy;
    } else {
        proxy = proxyChoiceFor(settings, url).proxy;
    }
    if (proxy.empty()) return "";
    const UrlParts parts = partsOf(proxy, true);
    if (parts.host.empty()) return "";
    std::string port = parts.port;
    if (port.empty()) port = parts.scheme == "https" ? "443" : "1080";
    return parts.host + ":" + port;
}

std::string describeProxySettings(const HttpProxySettings& s) {
    if (s.fromEnvironment) return "Proxy: as the environment's proxy variables set it";
    std::string text = "Proxy: from the system settings: ";
    auto shown = [](const std::string& address) {
        const UrlParts p = partsOf(address, false);
        return p.host + ":" + p.port;
    };
    if (s.httpProxy.empty() && s.httpsProxy.empty()) {
        text += "none";
    } else {
        text += "http " + (s.httpProxy.empty() ? std::string("direct") : shown(s.httpProxy));
        text += ", https " + (s.httpsProxy.empty() ? std::string("direct") : shown(s.httpsProxy));
        if (!s.noProxy.empty()) text += ", not for " + s.noProxy;
        if (s.excludeSimpleHostnames) text += ", not for simple host names";
    }
    for (const std::string& p : s.untranslated) {
        text +=
            strformat("; exception \"%s\" has no equivalent here and is not applied", p.c_str());
    }
    if (s.autoConfigIgnored) {
        text +=
            "; automatic proxy configuration (PAC) is set but not supported: only the web "
            "proxies above are used";
    }
    return text;
}

void setHttpProxy(HttpProxySettings settings) {
    auto next = std::make_shared<const HttpProxySettings>(std::move(settings));
    std::lock_guard<std::mutex> lock(settingsMu);
    current = std::move(next);
}

void applyHttpProxy(CURL* easy, const std::string& url) {
    // The proxy's answer to the CONNECT of an https tunnel ("200 Connection established") is not
    // the host's answer: the client must see only the one that follows it.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    std::shared_ptr<const HttpProxySettings> s = currentSettings();
    if (!s) return;
    ProxyChoice c = proxyChoiceFor(*s, url);
    if (c.libcurlDecides) return;
    // "" sends the request straight to the host, whatever the environment says.
    curl_easy_setopt(easy, CURLOPT_PROXY, c.proxy.c_str());
    if (!c.noProxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, c.noProxy.c_str());
}

Error proxyAuthenticationError(CURL* easy, const std::string& url, int answerCode) {
    long connectCode = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode) != CURLE_OK)
        connectCode = 0;
    // An answer 407 comes from a proxy by definition; one to a CONNECT always does.
    if (connectCode != 407 && answerCode != 407) return {};
    std::shared_ptr<const HttpProxySettings> s = currentSettings();
    std::string proxy = s ? proxyShownFor(*s, url) : "";
    if (proxy.empty() && connectCode != 407) {
        // No proxy in play that we know of: the answer is the host's own, for the caller.
        return {};
    }
    const std::string named = proxy.empty() ? std::string("the proxy") : "the proxy " + proxy;
    const std::string example = proxy.empty() ? std::string("HOST:PORT") : proxy;
    return errorf(
               "GET %s: %s asks for a user name and password (407 Proxy Authentication "
               "Required). Ask your network's administrator for them and start again with "
               "https_proxy and http_proxy set to http://NAME:PASSWORD@%s, or ask them to let "
               "this program through the proxy",
               redactUserInfo(url).c_str(), named.c_str(), example.c_str())
        .withHttpStatus(407);
}

}  // namespace ov
