// Asset downloads: straight to disk with progress, then unpacked into a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "release/github.h"

namespace ov {

// Bytes received so far and bytes expected (-1 when the answer announces no length).
// An empty function means "no callback".
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

// Replaces targetDir with the asset's archive content. asset may be null.
Error downloadZipToDir(const ghAsset* asset, const std::string& targetDir, const std::string& token,
                       const ProgressFunc& progress);

}  // namespace ov
