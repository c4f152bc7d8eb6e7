// The HTTP client's side of the proxy settings (transfer/http_proxy.h): what it does to each
// libcurl handle, and how it reports a proxy that refuses it. Used by the client only.
#pragma once

#include <curl/curl.h>

#include <string>

#include "core/error.h"

namespace ov {

// Points a freshly reset handle for url at its proxy, or straight at the host, as the settings
// given to setHttpProxy decide; with the environment in charge, leaves libcurl to read it.
void applyHttpProxy(CURL* easy, const std::string& url);

// The error for a proxy that wants a user name and password, when it answered 407 to the CONNECT
// of an https tunnel or, for http, to the request it was to forward (answerCode: the status of
// the answer the client got, 0 before any). The text names the proxy as "host:port" and says what
// to do; the error carries status 407. Empty when no proxy refused.
Error proxyAuthenticationError(CURL* easy, const std::string& url, int answerCode);

}  // namespace ov
