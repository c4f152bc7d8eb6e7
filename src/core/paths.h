// Lexical path handling with "/" as the only separator: nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace ov {

// Shortest equivalent path: repeated separators and "." elements go, each ".." goes together
// with the element before it, ".." at the start of a rooted path goes; "" becomes ".".
std::string cleanPath(std::string_view p);
// Joins with "/" and cleans; empty elements are skipped.
std::string joinPath(std::string_view a, std::string_view b);
// Everything before the last "/", cleaned ("." when there is none).
std::string dirName(std::string_view p);
// The last element ("." for an empty path, "/" for the root).
std::string baseName(std::string_view p);

}  // namespace ov
