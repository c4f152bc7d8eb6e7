// Which proxy each request goes through. Two sources, and the environment wins:
//
// - The standard variables (http_proxy, https_proxy / HTTPS_PROXY, all_proxy / ALL_PROXY,
//   no_proxy / NO_PROXY), which libcurl reads by itself. When any of them is set, the system's
//   settings are not used at all, and libcurl decides as it always has.
// - Otherwise the system's settings (core/system_proxy.h): the web proxy for http:// addresses,
//   the secure web proxy for https:// ones, both spoken to in plain HTTP (a CONNECT tunnel for
//   https), with the system's exceptions turned into libcurl's no-proxy list.
//
// Automatic proxy configuration (a PAC file) is not followed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/system_proxy.h"

namespace ov {

// The proxy variables of the environment, as the entry point read them, each with libcurl's
// precedence already applied (lower case first; http_proxy has no upper-case form, since a web
// server's CGI sets HTTP_PROXY from a request header).
struct ProxyEnvironment {
    std::string httpProxy;   // http_proxy
    std::string httpsProxy;  // https_proxy, else HTTPS_PROXY
    std::string allProxy;    // all_proxy, else ALL_PROXY
    std::string noProxy;     // no_proxy, else NO_PROXY
    bool any() const {
        return !httpProxy.empty() || !httpsProxy.empty() || !allProxy.empty() || !noProxy.empty();
    }
};

// What every request of the run follows.
struct HttpProxySettings {
    // The environment names a proxy (or exceptions): libcurl reads it; the fields below stay empty.
    bool fromEnvironment = false;
    ProxyEnvironment environment;  // kept to name the proxy in messages
    // From the system: "http://host:port" of the proxy for each scheme, "" for none.
    std::string httpProxy;
    std::string httpsProxy;
    std::string noProxy;  // libcurl's form of the system's exceptions, comma-separated
    bool excludeSimpleHostnames = false;
    // System exceptions that have no libcurl form and are left out (their hosts go through the
    // proxy), for the log.
    std::vector<std::string> untranslated;
    bool autoConfigIgnored = false;  // the system asks for a PAC file, which is not followed
};

HttpProxySettings httpProxySettings(const SystemProxies& system, const ProxyEnvironment& env);

// One exception of the system's list in libcurl's no-proxy form; "" when it has none.
std::string curlNoProxyEntry(std::string_view pattern);

// The proxy one request goes through.
struct ProxyChoice {
    // Left to libcurl, which reads the environment.
    bool libcurlDecides = true;
    // Otherwise: CURLOPT_PROXY ("" means straight to the host) and CURLOPT_NOPROXY.
    std::string proxy;
    std::string noProxy;
};
ProxyChoice proxyChoiceFor(const HttpProxySettings& settings, const std::string& url);

// "host:port" of the proxy a request for url would be sent to, with no credentials; "" when
// none. For the environment's proxies this is the variable libcurl takes for the scheme (its
// default port, 1080, when the variable names none).
std::string proxyShownFor(const HttpProxySettings& settings, const std::string& url);

// One line for the log: where requests go. Never shows credentials.
std::string describeProxySettings(const HttpProxySettings& settings);

// The settings every later exchange follows; none (libcurl's own reading of the environment)
// until this is called.
void setHttpProxy(HttpProxySettings settings);

}  // namespace ov
