// A large file of a streamed install, written chunk by chunk (release/file_manifest.h) by several
// connections at once, each chunk at its own place, in whatever order the pieces arrive.
//
// It keeps the policies of every other file the launcher writes (core/new_file.h): it is created
// anew (O_EXCL, O_NOFOLLOW), stays private (0600) while incomplete and gets its permission bits
// once every chunk is in. Unlike them it outlives a cut or a kill half written, so the next
// attempt can keep the chunks it already holds: only chunks whose bytes have their digest count.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"
#include "release/file_manifest.h"

namespace ov {

class PieceFile {
  public:
    // The file at path, the size given: with reused, the one an earlier attempt left there if it
    // is a plain file of that size that nothing else links to (*reused tells), or else a new,
    // empty one in place of whatever was there.
    static Result<PieceFile> open(const std::string& path, uint64_t size, bool* reused = nullptr);

    // Which of chunks (the file's whole list) its bytes already hold.
    Result<std::vector<bool>> held(const std::vector<ManifestChunk>& chunks) const;

    // Writes n bytes at offset; safe from several threads at once.
    Error writeAt(uint64_t offset, const uint8_t* data, size_t n);

    // Once every chunk is in: gives the file exactly the permission bits perm.
    Error finish(mode_t perm);

  private:
    PieceFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::string path_;
};

}  // namespace ov
