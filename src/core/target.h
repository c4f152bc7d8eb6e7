// The operating system and processor the launcher is built for, in the names release assets use.
#pragma once

namespace ov {

#if defined(__APPLE__)
inline constexpr const char* kTargetOS = "darwin";
#elif defined(_WIN32)
inline constexpr const char* kTargetOS = "windows";
#else
inline constexpr const char* kTargetOS = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* kTargetArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* kTargetArch = "arm64";
#else
inline constexpr const char* kTargetArch = "unknown";
#endif

}  // namespace ov
