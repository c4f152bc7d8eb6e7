// Temporary files in the system's temporary folder: created exclusively with mode 0600, and
// closed and removed when their owner goes away, on every exit path.
#pragma once

#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace ov {

// $TMPDIR when set and not empty, else /tmp.
std::string tempFolder();

class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates "<temp folder>/<prefix><digits><suffix>", trying fresh digits while the name is
    // taken.
    Error create(const std::string& prefix, const std::string& suffix);
    // Closes the descriptor early (the file stays until the owner goes away), reporting a
    // failed close.
    Error close();
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

  private:
    UniqueFd fd_;
    std::string path_;
};

}  // namespace ov
