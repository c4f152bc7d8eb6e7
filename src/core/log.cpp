#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/paths.h"

namespace ov {
namespace {

std::atomic<int> g_fileFd{-1};
std::atomic<int> g_stdoutFd{STDOUT_FILENO};

// The log has nowhere to report its own failures, so they are ignored.
void writeIgnoringErrors(int fd, std::string_view text) {
    (void)writeAll(fd, text.data(), text.size(), "");
}

}  // namespace

void setupLog(const std::string& root) {
    std::string path = joinPath(root, "launcher.log");
    // Never through a link: appending wherever one points would write outside the root folder,
    // into any file the player can write. Not blocking either, so a pipe there cannot hold up
    // the start.
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat st;
    const bool seen = fd >= 0 ? ::fstat(fd, &st) == 0 : ::lstat(path.c_str(), &st) == 0;
    const bool link = seen && S_ISLNK(st.st_mode);
    if (seen && !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        // Said once, on standard output (the log's only destination now), so that a player who
        // misses the file learns why; the launcher runs on.
        logWrite(
            strformat("%s is %s, so the log is not written to it: this run logs here only. "
                      "Remove it to have the launcher write its log there again.\n",
                      path.c_str(), link ? "a symbolic link" : "not a plain file"));
        return;
    }
    if (fd < 0) return;
    int old = g_fileFd.exchange(fd);
    if (old >= 0) ::close(old);
}

void logWrite(std::string_view text) {
    writeIgnoringErrors(g_stdoutFd.load(), text);
    int fd = g_fileFd.load();
    if (fd >= 0) writeIgnoringErrors(fd, text);
}

void logf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string line = vstrformat(format, ap);
    va_end(ap);
    line += '\n';
    logWrite(line);
}

bool logFileOpen() { return g_fileFd.load() >= 0; }

void exitProcess(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

void resetLogForTesting(int stdoutFd) {
    int old = g_fileFd.exchange(-1);
    if (old >= 0) ::close(old);
    g_stdoutFd.store(stdoutFd);
}

}  // namespace ov
