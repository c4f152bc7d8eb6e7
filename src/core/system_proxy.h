// The system's proxy settings, as macOS keeps them in SystemConfiguration's proxy dictionary
// (the keys are named beside each field). The window host reads them from the platform; the HTTP
// client turns them into settings for each request. A plain value, so that neither needs the
// other.
#pragma once

#include <string>
#include <vector>

namespace ov {

struct SystemProxies {
    bool httpEnable = false;   // HTTPEnable: the web proxy, for http:// addresses
    std::string httpProxy;     // HTTPProxy: its host name or address
    int httpPort = 0;          // HTTPPort; 0 when the dictionary names none
    bool httpsEnable = false;  // HTTPSEnable: the secure web proxy, for https:// addresses
    std::string httpsProxy;    // HTTPSProxy
    int httpsPort = 0;         // HTTPSPort
    // ExceptionsList: hosts and domains that bypass the proxies, in the system's own patterns
    // ("*.local", "169.254/16", "example.com").
    std::vector<std::string> exceptions;
    // ExcludeSimpleHostnames: host names without a dot bypass the proxies.
    bool excludeSimpleHostnames = false;
    // ProxyAutoConfigEnable: a PAC file decides. The launcher does not run PAC scripts; it only
    // says so in its log.
    bool autoConfigEnable = false;
};

}  // namespace ov
