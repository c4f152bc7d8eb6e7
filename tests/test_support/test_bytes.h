// Test data: reproducible incompressible bytes, and the hex SHA-256 of a string.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "core/sha256.h"

namespace ov::testing {

// n bytes that deflate cannot shrink, the same for the same seed.
inline std::string noise(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen());
    return s;
}

inline std::string sha256Of(const std::string& s) {
    Sha256 h;
    EXPECT_FALSE(h.update(s.data(), s.size()));
    return hexDigest(*h.finish());
}

}  // namespace ov::testing
