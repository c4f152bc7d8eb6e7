// What the player is told when the latest-release query fails.
#pragma once

#include <string>

#include "core/error.h"

namespace ov {

// With no token, an answer 404 most likely means a private repository: the text explains how to
// add a token, followed by the error's text. A proxy that asked for a user name and password
// (407) is reported by the error's own text, which names the proxy. Anything else reads "Could not
// reach GitHub: " followed by the error's text. Only the answer's status decides, never the text.
std::string githubHint(const Error& err, const std::string& token);

}  // namespace ov
