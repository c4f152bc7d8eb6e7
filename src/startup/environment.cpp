/*
 * Turns the command line, the environment and the executable's path into the settings and folders
 * the rest of the launcher works from. readSettings must run first: settleLauncherPlace needs the
 * home folder and translocation mount it stores, and the root settled there is where
 * loadGitHubToken looks for token files. modeArguments turns the chosen mode back into switches,
 * so that a restarted launcher chooses it again.
 */
#include "startup/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "core/buildinfo.h"
#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/switches.h"
#include "release/github.h"
#include "release/github_web.h"
#include "rootdir/root_names.h"
#include "selfupdate/app_bundle.h"

namespace ov {

namespace {

// A watch in whole milliseconds, 1 to 999999; anything else keeps the players' watch.
std::chrono::milliseconds testWatch(const std::string& text, std::chrono::milliseconds fallback) {
    const std::string t = trimSpace(text);
    // Six digits at most keep std::stol in range, and a sign, unit or inner space is refused: "
    // 250 " gives 250 ms, while "1.5" and "1000000" give the fallback.
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) {
        return fallback;
    }
    const long ms = std::stol(t);
    // "0" passes the digit check, so zero is turned away here.
    return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

}  // namespace

bool wantGUI() {
    return !hasArg("-headless") && !truthy(getenv("ORRIN_VALE_LAUNCHER_HEADLESS", ""));
}

void readSettings(launcherEnv& env, const std::string& defaultRepo) {
    env.repo = getenv("ORRIN_VALE_REPO", defaultRepo);
    env.apiRoot = githubAPIRoot(getenv("ORRIN_VALE_GITHUB_API", ""));
    env.webRoot = githubWebRoot(getenv("ORRIN_VALE_GITHUB_WEB", ""));
    // Console is tested first, so "-headless" together with "-demo" gives a console session.
    if (!wantGUI()) {
        env.mode = LaunchMode::Console;
    } else if (hasArg("-demo") || truthy(getenv("ORRIN_VALE_LAUNCHER_DEMO", ""))) {
        env.mode = LaunchMode::Demo;
    } else {
        env.mode = LaunchMode::Window;
    }
    env.noPause = !getenv("ORRIN_VALE_LAUNCHER_NOPAUSE", "").empty();
    // Here any non-empty value counts, while wantGUI asks for a truthy one: a value that is set
    // but not truthy still opens the window, yet turns the alert off.
    env.alertOnWindowFailure = getenv("ORRIN_VALE_LAUNCHER_HEADLESS", "").empty();
    env.certFile = getenv("SSL_CERT_FILE", "");
    env.certDir = getenv("SSL_CERT_DIR", "");
    env.tempDir = getenv("TMPDIR", "/tmp");
    env.home = getenv("HOME", "");
    env.translocationMount = getenv("ORRIN_VALE_TEST_TRANSLOCATION_MOUNT", "");
    // For tests only, and left out of the player's documentation: a wait they can afford.
    const std::string lockWait = getenv("ORRIN_VALE_TEST_LOCK_WAIT_MS", "");
    char* end = nullptr;
    const long long ms = std::strtoll(lockWait.c_str(), &end, 10);
    // The number must run to the end of the text: "500" is taken, while "500ms" stops at the m and
    // leaves env.rootLockWait as it was.
    if (!lockWait.empty() && *end == '\0' && ms > 0)
        env.rootLockWait = std::chrono::milliseconds(ms);
    env.gameWatch = testWatch(getenv("ORRIN_VALE_TEST_WATCH_MS", ""), env.gameWatch);
}

ProxyEnvironment readProxyEnvironment() {
    // An empty lower-case variable counts as unset and lets the upper-case one decide.
    auto first = [](const char* lower, const char* upper) {
        std::string v = getenv(lower, "");
        return v.empty() && upper != nullptr ? getenv(upper, "") : v;
    };
    ProxyEnvironment p;
    // As in libcurl, HTTP_PROXY is not read: a CGI server may fill that name from a request's
    // Proxy header.
    p.httpProxy = first("http_proxy", nullptr);
    p.httpsProxy = first("https_proxy", "HTTPS_PROXY");
    p.allProxy = first("all_proxy", "ALL_PROXY");
    p.noProxy = first("no_proxy", "NO_PROXY");
    return p;
}

std::vector<std::string> modeArguments(LaunchMode mode) {
    switch (mode) {
        case LaunchMode::Console:
            return {"-headless"};
        case LaunchMode::Demo:
            return {"-demo"};
        case LaunchMode::Window:
            break;
    }
    return {};
}

std::string loadGitHubToken(const std::string& root) {
    // A variable holding only spaces trims to nothing, so the search moves on to the next source.
    for (const char* name : {"ORRIN_VALE_GITHUB_TOKEN", "GITHUB_TOKEN"}) {
        std::string t = trimSpace(getenv(name, ""));
        if (!t.empty()) return t;
    }
    for (const char* file : kTokenFileNames) {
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
    // Separators and case are evened out first, so D:\AppData\Local\Temp\x matches the lower-case
    // patterns below.
    std::string p = toLowerASCII(replaceAll(path, "\\", "/"));
    return contains(p, "/appdata/local/temp/") || contains(p, "/windows/temp/") ||
           contains(p, ".zip/");
}

void nativeAlert(const std::string& title, const std::string& message) {
    std::string line = title + ": " + message + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

Error settleLauncherPlace(launcherEnv& env, const std::string& exe) {
    env.exe = exe;
    env.bundle = bundleOf(exe);
    // Outside a bundle the root folder is not created here, and env.selfUpdateBlocked stays as it
    // was.
    if (env.bundle.empty()) {
        env.root = launcherRootFor(exe, "", env.home);
        return {};
    }
    // A signed bundle broken by a write, or started translocated from a read-only place, must
    // never hold the game or the log: they go to the player's Application Support folder.
    if (env.home.empty() || env.home[0] != '/') {
        return errorf(
            "no home folder (HOME is not set) to keep the game in; start Orrin Vale "
            "from your own account");
    }
    env.root = launcherRootFor(exe, env.bundle, env.home);
    if (Error e = mkdirAll(env.root, 0755)) {
        return errorf("cannot create %s: %s. Fix the folder's permissions and start again.",
                      env.root.c_str(), e.message().c_str());
    }
    env.selfUpdateBlocked = bundleUpdateBlocked(env.bundle, env.translocationMount);
    return {};
}

Result<std::string> resolveExecutablePath(const std::string& reported, const std::string& cwd,
                                          const Error& cwdError) {
    if (reported.empty()) return errorf("cannot find executable path");
    std::string p = reported;
    if (p[0] != '/') {
        // An absolute path needs no working folder, so a failure to read it counts only here.
        if (cwdError) return cwdError;
        // With /opt/ov as working folder, "./launcher" becomes "/opt/ov/launcher".
        if (p.size() > 2 && hasPrefix(p, "./")) p = p.substr(2);
        p = cwd + "/" + p;
    }
    return cleanPath(p);
}

}  // namespace ov
