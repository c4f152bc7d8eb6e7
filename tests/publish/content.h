// Content for the publisher's tests: bytes without repeats, text that compresses as prose does,
// the two interleaved as in a game's pack files, and small trees of such files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "core/fsutil.h"
#include "core/paths.h"
#include "test_support/test_bytes.h"

namespace ov::testing {

// Words of a made-up language, strung into lines: deflate shrinks it to about a third.
inline std::string prose(size_t n, uint64_t seed) {
    const std::string letters = noise(4096 * 8, seed ^ 0x5eed);
    std::string words[4096];
    for (size_t w = 0; w < 4096; ++w) {
        const size_t len = 2 + size_t(uint8_t(letters[w * 8])) % 8;
        for (size_t k = 0; k < len; ++k)
            words[w] += char('a' + uint8_t(letters[w * 8 + 1 + k % 7]) % 26);
    }
    const std::string picks = noise(n / 2 + 16, seed);
    std::string s;
    s.reserve(n + 16);
    for (size_t i = 0; s.size() < n; i += 2) {
        // Common words come far more often than rare ones.
        const uint16_t r = uint16_t(uint8_t(picks[i % picks.size()]) |
                                    uint8_t(picks[(i + 1) % picks.size()]) << 8);
        s += words[(uint32_t(r) * r >> 20) % 4096];
        s += (r & 15) == 0 ? '\n' : ' ';
    }
    s.resize(n);
    return s;
}

// Stretches of noise and prose taking turns, as in a pack file of compressed and plain assets.
inline std::string mixed(size_t n, uint64_t seed, size_t stretch = 192 << 10) {
    std::string s;
    s.reserve(n);
    for (uint64_t k = 0; s.size() < n; ++k) {
        const size_t len = std::min(stretch, n - s.size());
        s += k % 2 == 0 ? noise(len, seed + k) : prose(len, seed + k);
    }
    return s;
}

// A file tree: "dir/" entries are folders, others files; perm as given, whatever the mask.
struct TreeFile {
    std::string data;
    mode_t perm = 0644;
};
using Tree = std::map<std::string, TreeFile>;

inline Error writeTree(const std::string& root, const Tree& tree) {
    if (Error e = mkdirAll(root, 0755)) return e;
    for (const auto& [name, f] : tree) {
        const std::string path = joinPath(root, name);
        if (name.back() == '/') {
            if (Error e = mkdirAll(path, 0755)) return e;
        } else {
            if (Error e = mkdirAll(dirName(path), 0755)) return e;
            if (Error e = writeFile(path, f.data, 0600)) return e;
        }
        if (::chmod(path.c_str(), f.perm) != 0) return errnoError("chmod", path, errno);
    }
    return {};
}

}  // namespace ov::testing
