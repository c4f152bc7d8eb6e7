#pragma once

#include <chrono>
#include <cstdarg>
#include <string>

namespace ov {

// printf into a std::string; the attribute lets the compiler check every call.
std::string strformat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrformat(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));

// A duration as people say it: "1 second", "30 seconds", "0.3 seconds", "10 minutes".
std::string durationWords(std::chrono::milliseconds d);

}  // namespace ov
