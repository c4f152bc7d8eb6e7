// TRY(expr): evaluates an Error or a Result<T>; on failure returns the error from the enclosing
// function (which returns Error or some Result<U>), otherwise yields the value (nothing for an
// Error) so it can be used in the same line:
//
//     HttpRequest req = TRY(newGetRequest(url));
//     TRY(writeFile(path, data, 0644));
//
// A statement expression (GCC and Clang) keeps it one expression.
#pragma once

#include <type_traits>
#include <utility>

#include "core/error.h"

namespace ov::detail {

inline bool tryFailed(const Error& e) { return static_cast<bool>(e); }
inline Error tryError(const Error& e) { return e; }
inline void tryValue(const Error&) {}

template <class T>
bool tryFailed(const Result<T>& r) {
    return !r.ok();
}
template <class T>
Error tryError(const Result<T>& r) {
    return r.error();
}
// A temporary gives up its value; a named Result keeps it and a copy is used.
template <class T>
T tryValue(Result<T>&& r) {
    return std::move(r.value());
}
template <class T>
T tryValue(const Result<T>& r) {
    return r.value();
}

}  // namespace ov::detail

#define TRY(expr)                                                                       \
    ({                                                                                  \
        auto&& ov_try_result_ = (expr);                                                 \
        if (::ov::detail::tryFailed(ov_try_result_))                                    \
            return ::ov::detail::tryError(ov_try_result_);                              \
        ::ov::detail::tryValue(std::forward<decltype(ov_try_result_)>(ov_try_result_)); \
    })
