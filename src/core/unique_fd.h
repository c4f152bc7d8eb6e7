// Owns one open file descriptor and closes it when destroyed, on every path out of a scope.
#pragma once

#include <utility>

#include "core/error.h"

namespace ov {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    // Closes the owned descriptor (if any) and takes fd.
    void reset(int fd = -1);
    // Closes now and reports the system's failure as "close <path>: reason"; for files whose
    // last write errors only show at close.
    Error close(const std::string& path);

  private:
    int fd_ = -1;
};

}  // namespace ov
