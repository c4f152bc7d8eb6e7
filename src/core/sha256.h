// Streamed SHA-256: files and downloads are hashed piece by piece, never held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"

namespace ov {

using SHA256Digest = std::array<uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Error update(const void* data, size_t n);
    Result<SHA256Digest> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The file's digest, read in 64 KiB pieces.
Result<SHA256Digest> fileSHA256(const std::string& path);
// Lower-case hexadecimal text of a digest.
std::string hexDigest(const SHA256Digest& digest);
// The lower-case hexadecimal digest of n bytes in memory.
Result<std::string> sha256Hex(const void* data, size_t n);

}  // namespace ov
