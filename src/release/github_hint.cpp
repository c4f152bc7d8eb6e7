#include "release/github_hint.h"

namespace ov {

std::string githubHint(const Error& err, const std::string& token) {
    const std::string& text = err.message();
    if (err.httpStatus() == 404 && token.empty()) {
        return "GitHub returned 404 — this repo is private, so the launcher cannot see releases "
               "without a token.\n\n"
               "1. GitHub → Settings → Developer settings → Personal access tokens\n"
               "2. Create a token with repo (Contents: Read) scope\n"
               "3. Save it as github_token.txt next to orrin-vale-launcher\n"
               "4. Run the launcher again.\n\n" +
               text;
    }
    // A proxy that wants a user name and password was reached: the text names it and says what
    // to do, and "could not reach GitHub" would send the player looking in the wrong place.
    if (err.httpStatus() == 407) return text;
    return "Could not reach GitHub: " + text;
}

}  // namespace ov
