// The one way a file of the game is written: unpacked from an archive, built from chunks, or
// copied. Readers and decoders hand bytes over; every file-creation policy lives here.
//
// - The file is created anew or not at all (O_EXCL, O_NOFOLLOW): a name that already exists,
//   perhaps a hard link to an installed file or a symbolic link pointing elsewhere, is never
//   opened, so nothing is ever written through it.
// - It stays private (0600) while it is written, and gets its permission bits exactly once it is
//   complete, so no half-written file is ever executable or readable by others.
// - Its SHA-256 is taken from the bytes on their way to the disk, never read back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace ov {

struct NewFileOptions {
    bool hash = true;  // take the SHA-256 of what is written
    // Remove the file when it is given up before finish succeeded; otherwise what was written
    // so far stays.
    bool removeUnfinished = false;
};

class NewFile {
  public:
    // Creates path, which must not exist; its folder must.
    static Result<NewFile> create(const std::string& path, NewFileOptions options = {});

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    Error write(const void* data, size_t n);
    // Gives the file exactly the permission bits perm, closes it and returns the SHA-256 (lower-
    // case hex) of everything written; "" when hashing was off.
    Result<std::string> finish(mode_t perm);

    const std::string& path() const { return path_; }

  private:
    NewFile(UniqueFd fd, std::string path, NewFileOptions options);

    UniqueFd fd_;
    std::string path_;
    NewFileOptions options_;
    std::unique_ptr<Sha256> sha_;  // null when hashing is off
    bool finished_ = false;
};

// The process's file-creation mask, read without changing it where the system allows, so other
// threads creating files meanwhile are not affected.
mode_t currentUmask();

}  // namespace ov
