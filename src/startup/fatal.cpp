/*
 * Ends the launcher on a failure: fatal reports the message, then hands over to pauseExit, which
 * may hold the console open before the process exits.
 */
#include "startup/fatal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/log.h"

namespace ov {
namespace {

void writeStderr(const std::string& text) {
    (void)writeAll(STDERR_FILENO, text.data(), text.size(), "standard error");
}

}  // namespace

void fatal(const launcherEnv& env, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string msg = vstrformat(format, ap);
    va_end(ap);
    writeStderr(msg + "\n");
    // Logged before the pause, so the message is kept even if the console is closed during the
    // wait.
    if (logFileOpen()) logWrite("ERROR " + msg + "\n");
    pauseExit(env, 1);
}

void pauseExit(const launcherEnv& env, int code) {
    if (env.mode == LaunchMode::Console && !env.noPause) {
        writeStderr("\nPress Enter to close...");
        char c;
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            // End of input or a read error counts as Enter, so a closed standard input cannot hang
            // the exit.
            if (n <= 0 || c == '\n') break;
        }
    }
    exitProcess(code);
}

}  // namespace ov
