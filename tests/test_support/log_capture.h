// Sends the launcher's log to a file for the life of the object, for tests that check what was
// logged.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "core/fsutil.h"
#include "core/log.h"
#include "test_support/temp_dir.h"

namespace ov::testing {

class LogCapture {
  public:
    // Into a file of its own.
    LogCapture() : LogCapture(std::string()) {}
    // Into path.
    explicit LogCapture(std::string path)
        : path_(path.empty() ? own_.path() + "/log.txt" : std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        resetLogForTesting(fd_);
    }
    ~LogCapture() {
        resetLogForTesting(STDOUT_FILENO);
        if (fd_ >= 0) ::close(fd_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        Result<std::string> r = readFile(path_);
        return r ? *r : std::string();
    }
    const std::string& path() const { return path_; }

  private:
    TempDir own_;  // made even when unused: it costs one folder
    std::string path_;
    int fd_ = -1;
};

}  // namespace ov::testing
