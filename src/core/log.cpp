#include "core/log.h"

#include <fcntl.h>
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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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
