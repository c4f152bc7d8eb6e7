// The one way a file of the game is written: unpacked from an archive, built from chunks, or
// copied. Readers and decoders hand bytes over; every file-creation policy lives here.
//
// - The file is created anew or not at all (O_EXCL, O_NOFOLLOW): a name that already exists,
//   perhaps a hard link to an installed file or a symbolic link pointing elsewhere, is never
//   opened, so nothing is ever written through it.
// - It stays private (0600) while it is written, and gets its permission bits exactly once it is
//   complete, so no half-written file is ever executable or readable by others.
// - Its SHA-256 is taken from the bytes on their way to the disk, never read back.
// - A large file may be written piece by piece at offsets, by several threads at once, and may be
//   kept unfinished for the next attempt to resume (resume): what an attempt left is taken up
//   only when it is a plain file of the right size that nothing else links to.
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
    // A file of the given size to be written at offsets and kept unfinished for the next
    // attempt: the one an earlier attempt left at path when it is a plain file of that size
    // that nothing else links to (*resumed tells), else a new one in place of whatever was
    // there, its bytes a hole until written. Not hashed.
    static Result<NewFile> resume(const std::string& path, uint64_t size, bool* resumed);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    Error write(const void* data, size_t n);
    // Writes n bytes at offset; safe from several threads at once when not hashed (a file from
    // resume). Writes that carry on where
    // the written bytes end are hashed as write's are; any other turns hashing off, so finish
    // then returns "" (whoever writes out of order checks the pieces instead).
    Error writeAt(uint64_t offset, const void* data, size_t n);
    // The open file, for reading back what an earlier attempt left (resume).
    int fd() const { return fd_.get(); }
    // Gives the file exactly the permission bits perm, closes it and returns the SHA-256 (lower-
    // case hex) of everything written; "" when hashing was off.
    Result<std::string> finish(mode_t perm);

    const std::string& path() const { return path_; }

  private:
    NewFile(UniqueFd fd, std::string path, NewFileOptions options);
    // Every file of the game is opened here: exclusively, never through a link, private.
    static Result<UniqueFd> openNew(const std::string& path, int access);

    UniqueFd fd_;
    std::string path_;
    NewFileOptions options_;
    std::unique_ptr<Sha256> sha_;  // null when hashing is off
    uint64_t hashed_ = 0;          // bytes the hash has taken, from the start
    bool finished_ = false;
};

// The process's file-creation mask, read without changing it where the system allows, so other
// threads creating files meanwhile are not affected.
mode_t currentUmask();

}  // namespace ov
