// Errors are values: an operation that can fail returns an Error (empty on success) or a
// Result<T>. Context is added as a prefix while the original error stays attached as the cause.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ov {

// What callers decide on besides the text. Most failures are simply Other.
enum class ErrorKind {
    Other,
    Transient,  // the network broke or stalled; the same request may well work a moment later
    NotFound,   // a missing file or folder, or an HTTP answer 404
    DiskFull,   // the file system has no room left (or the user's quota is used up)
};

class [[nodiscard]] Error {
  public:
    Error() = default;  // no error
    explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}

    // "prefix" + cause's text, with the cause kept; the shape of "update game: %w". The kind,
    // HTTP status and errno of the cause carry over, so callers can decide on them at any level.
    static Error wrap(std::string prefix, const Error& cause);

    // The same error, marked with a kind, with the HTTP status of the failed answer, or with the
    // system's error number.
    Error withKind(ErrorKind kind) &&;
    Error withHttpStatus(int status) &&;
    Error withErrno(int err) &&;

    explicit operator bool() const { return failed_; }
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    ErrorKind kind() const { return kind_; }
    // The status code of the HTTP answer this error reports; 0 when it reports none (the
    // exchange failed before an answer, or the failure is not about an answer at all).
    int httpStatus() const { return httpStatus_; }
    // The errno value of the failed system call this error reports; 0 when it reports none.
    int errnoValue() const { return errno_; }

  private:
    bool failed_ = false;
    std::string message_;
    ErrorKind kind_ = ErrorKind::Other;
    int httpStatus_ = 0;
    int errno_ = 0;
    std::shared_ptr<const Error> cause_;
};

// printf-style constructor for error texts.
Error errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "op path: reason" from errno, the shape file-system failures are reported in; the error keeps
// err (errnoValue). ENOENT is of kind NotFound; ENOSPC and EDQUOT are of kind DiskFull.
Error errnoError(const std::string& op, const std::string& path, int err);
// The reason part of that text: the system's description of err, starting in lower case.
std::string errnoReason(int err);

// Reading a Result that holds no value is a programming mistake: it stops the process with
// the error's text on standard error rather than read an empty slot.
[[noreturn]] void emptyResultAccess(const Error& error);

// A value or the error that kept it from being made. Constructing one from an empty Error is a
// mistake caught at once (there would be neither a value nor a failure to report).
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {
        if (!error_) emptyResultAccess(Error("Result made from an empty Error"));
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; stops the process (see emptyResultAccess) when there is none.
    T& value() {
        if (!value_) emptyResultAccess(error_);
        return *value_;
    }
    const T& value() const {
        if (!value_) emptyResultAccess(error_);
        return *value_;
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    const Error& error() const { return error_; }

  private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace ov
