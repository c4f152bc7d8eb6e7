// Temporary files: created exclusively with mode 0600, in the system's temporary folder or in a
// given open folder, and closed and removed when their owner goes away, on every exit path.
#pragma once

#include <string>

#include "core/error.h"
#include "core/unique_fd.h"

namespace ov {

// The folder temporary files are made in: the one the entry point handed over with
// setTempFolder (it reads TMPDIR), /tmp until then.
std::string tempFolder();
// Sets the temporary folder for every later TempFile; an empty dir means /tmp.
void setTempFolder(std::string dir);

class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates "<temp folder>/<prefix><digits><suffix>", trying fresh digits while the name is
    // taken.
    Error create(const std::string& prefix, const std::string& suffix);
    // The same in the open folder dirFd (whose path is dirPath, for messages): the file is made
    // and later removed relative to that descriptor, never through a path that a link could
    // redirect. The descriptor is duplicated, so the caller's may close first.
    Error createIn(int dirFd, const std::string& dirPath, const std::string& prefix,
                   const std::string& suffix);
    // After createIn: renames the file to name in the same folder, replacing any file of that
    // name. It is then no longer temporary: nothing removes it.
    Error renameTo(const std::string& name);
    // Closes the descriptor early (the file stays until the owner goes away), reporting a
    // failed close.
    Error close();
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

  private:
    UniqueFd fd_;
    std::string path_;
    UniqueFd dir_;      // with createIn: the folder, and
    std::string name_;  // the file's name in it
};

}  // namespace ov
