#include "core/switches.h"

#include <cstdlib>
#include <vector>

#include "core/strings.h"

namespace ov {
namespace {

std::vector<std::string> g_args;

}  // namespace

void setCommandLine(int argc, char** argv) { g_args.assign(argv, argv + argc); }

std::string getenv(const std::string& name, const std::string& fallback) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') return fallback;
    return v;
}

bool truthy(const std::string& s) {
    std::string v = toLowerASCII(trimSpace(s));
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool hasArg(const std::string& name) {
    for (size_t i = 1; i < g_args.size(); ++i) {
        if (g_args[i] == name) return true;
    }
    return false;
}

}  // namespace ov
