#include "startup/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/buildinfo.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "install/locate.h"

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

bool wantGUI() {
    return !hasArg("-headless") && !truthy(getenv("ORRIN_VALE_LAUNCHER_HEADLESS", ""));
}

std::string loadGitHubToken(const std::string& root) {
    for (const char* name : {"ORRIN_VALE_GITHUB_TOKEN", "GITHUB_TOKEN"}) {
        std::string t = trimSpace(getenv(name, ""));
        if (!t.empty()) return t;
    }
    for (const char* file : {"github_token.txt", "github.token"}) {
        std::string t = readTrim(joinPath(root, file));
        if (!t.empty()) {
            logf("Using GitHub token from %s", file);
            return t;
        }
    }
    std::string builtIn = trimSpace(build::githubToken);
    if (!builtIn.empty()) {
        logf("Using built-in GitHub access");
        return builtIn;
    }
    return "";
}

bool runningFromTemp(const std::string& path) {
    std::string p = toLowerASCII(replaceAll(path, "\\", "/"));
    return contains(p, "/appdata/local/temp/") || contains(p, "/windows/temp/") ||
           contains(p, ".zip/");
}

void nativeAlert(const std::string& title, const std::string& message) {
    std::string line = title + ": " + message + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

Result<std::string> resolveExecutablePath(const std::string& reported, const std::string& cwd,
                                          const Error& cwdError) {
    if (reported.empty()) return errorf("cannot find executable path");
    std::string p = reported;
    if (p[0] != '/') {
        if (cwdError) return cwdError;
        if (p.size() > 2 && hasPrefix(p, "./")) p = p.substr(2);
        p = cwd + "/" + p;
    }
    return cleanPath(p);
}

}  // namespace ov
