// A fresh folder under the system's temporary folder, removed with everything in it when the
// test ends.
#pragma once

#include <cstdlib>
#include <string>

#include "core/fsutil.h"

namespace ov {

class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ov-test-XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) (void)removeAll(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace ov
