/*
 * Builds the errors that the rest of the program returns, from a cause, a printf format or an
 * errno value, and stops the process when an empty Result is read.
 */
#include "core/error.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/format.h"

namespace ov {

Error Error::wrap(std::string prefix, const Error& cause) {
    Error e(std::move(prefix) + cause.message());
    e.kind_ = cause.kind_;
    e.httpStatus_ = cause.httpStatus_;
    e.errno_ = cause.errno_;
    // The copy holds the cause's own cause as well, so the whole chain stays reachable through
    // cause().
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
}

// Works on a temporary and moves it out, so marks can be chained onto a new error without copying
// its text.
Error Error::withKind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
}

Error Error::withHttpStatus(int status) && {
    httpStatus_ = status;
    return std::move(*this);
}

Error Error::withErrno(int err) && {
    errno_ = err;
    return std::move(*this);
}

Error errorf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vstrformat(format, ap);
    va_end(ap);
    return Error(std::move(text));
}

std::string errnoReason(int err) {
    std::string reason = std::strerror(err);
    // Lowered because the reason follows a colon: "open x: no such file or directory".
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = char(reason[0] - 'A' + 'a');
    return reason;
}

Error errnoError(const std::string& op, const std::string& path, int err) {
    const std::string reason = errnoReason(err);
    Error e =
        Error(path.empty() ? op + ": " + reason : op + " " + path + ": " + reason).withErrno(err);
    if (err == ENOENT) return std::move(e).withKind(ErrorKind::NotFound);
    if (err == ENOSPC || err == EDQUOT) return std::move(e).withKind(ErrorKind::DiskFull);
    return e;
}

void emptyResultAccess(const Error& error) {
    std::string text = "read of an empty Result: " + error.message() + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
    std::abort();
}

}  // namespace ov
