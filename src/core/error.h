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
};

class [[nodiscard]] Error {
public:
    Error() = default;  // no error
    explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}

    // "prefix" + cause's text, with the cause kept; the shape of "update game: %w". The kind of
    // the cause carries over, so callers can decide on it at any level.
    static Error wrap(std::string prefix, const Error& cause);

    // The same error, marked with a kind.
    Error withKind(ErrorKind kind) &&;

    explicit operator bool() const { return failed_; }
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    ErrorKind kind() const { return kind_; }
    // True when this error or any of its causes has exactly this message.
    bool is(const std::string& message) const;

private:
    bool failed_ = false;
    std::string message_;
    ErrorKind kind_ = ErrorKind::Other;
    std::shared_ptr<const Error> cause_;
};

// printf-style constructor for error texts.
Error errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "op path: reason" from errno, the shape file-system failures are reported in.
Error errnoError(const std::string& op, const std::string& path, int err);

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    const Error& error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace ov
