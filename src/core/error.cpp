#include "core/error.h"

#include <cstdarg>
#include <cstring>

#include "core/format.h"

namespace ov {

Error Error::wrap(std::string prefix, const Error& cause) {
    Error e(std::move(prefix) + cause.message());
    e.cause_ = std::make_shared<const Error>(cause);
    e.kind_ = cause.kind_;
    return e;
}

Error Error::withKind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
}

bool Error::is(const std::string& message) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (*e && e->message() == message) return true;
    }
    return false;
}

Error errorf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vstrformat(format, ap);
    va_end(ap);
    return Error(std::move(text));
}

Error errnoError(const std::string& op, const std::string& path, int err) {
    std::string reason = std::strerror(err);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
    if (path.empty()) return Error(op + ": " + reason);
    return Error(op + " " + path + ": " + reason);
}

}  // namespace ov
