#include "startup/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "startup/environment.h"

namespace ov {
namespace {

void writeStderr(const std::string& text) {
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

}  // namespace

void fatal(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string msg = vstrformat(format, ap);
    va_end(ap);
    writeStderr(msg + "\n");
    if (logFileOpen()) logWrite("ERROR " + msg + "\n");
    pauseExit(1);
}

void pauseExit(int code) {
    if (getenv("ORRIN_VALE_LAUNCHER_NOPAUSE", "").empty() && !wantGUI()) {
        writeStderr("\nPress Enter to close...");
        char c;
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
        }
    }
    exitProcess(code);
}

std::string githubHint(const Error& err, const std::string& token) {
    const std::string& text = err.message();
    if (contains(text, "404") && token.empty()) {
        return "GitHub returned 404 — this repo is private, so the launcher cannot see releases "
               "without a token.\n\n"
               "1. GitHub → Settings → Developer settings → Personal access tokens\n"
               "2. Create a token with repo (Contents: Read) scope\n"
               "3. Save it as github_token.txt next to orrin-vale-launcher.exe\n"
               "4. Run the launcher again.\n\n" +
               text;
    }
    return "Could not reach GitHub: " + text;
}

}  // namespace ov
