// How a long transfer reports how far it got.
#pragma once

#include <cstdint>
#include <functional>

namespace ov {

// Bytes received so far and bytes expected (-1 when the answer announces no length).
// An empty function means "no callback".
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

}  // namespace ov
