// The requests the release server answers, as one table. Each route names its address pattern
// and whether it is part of the repository's API (guarded by the token when the server has one)
// or the open download address that redirects point to. To add behaviour, add a row and a
// handler; the guard and the error bodies are shared.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "release_store.h"

namespace ov::relserver {

struct Context {
    ReleaseStore store;
    std::string token;         // empty: a public repository
    std::string apiBase;       // "http://127.0.0.1:<port>"
    std::string downloadBase;  // the same port under another host name: "http://localhost:<port>"
    std::string downloadKey;   // random per run; stands in for a signed download address
};

enum class Access {
    Repository,  // needs "Authorization: Bearer <token>" when the server has a token
    Download,    // open, but refuses any Authorization header, as storage services do
};

using RouteHandler = void (*)(const Context&, const httplib::Request&, httplib::Response&);

struct Route {
    const char* name;
    const char* pattern;  // regular expression over the decoded path
    Access access;
    RouteHandler handle;
};

const std::vector<Route>& routeTable();

// Registers every route of the table plus the shared not-found answer.
void registerRoutes(httplib::Server& server, std::shared_ptr<const Context> ctx);

// Percent-encodes one path element for use in an address.
std::string escapeElement(const std::string& s);

}  // namespace ov::relserver
