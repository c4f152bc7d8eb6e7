// The facts the entry point settles once at start and hands, by value, to every later step.
// Never changed after start, so any thread may read it without a lock. Nothing below the entry
// point reads the environment or the command line: what it needs is here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/minisign.h"
#include "core/paths.h"

namespace ov {

// The game's install folder inside a launcher root folder.
inline std::string installDirIn(std::string_view root) { return joinPath(root, "game"); }

// How this start runs.
enum class LaunchMode {
    Window,   // the launcher window with the live start-up sequence
    Demo,     // the launcher window with the scripted demo; no network, no files
    Console,  // no window: check, update and start from the console
};

struct launcherEnv {
    std::string exe;  // absolute, cleaned path of the running launcher executable
    // The launcher's root folder: log, token files, game and update files. The folder holding
    // exe, or for a bundled launcher its Application Support folder, never inside the bundle.
    std::string root;
    std::string repo;   // "owner/name" of the repository publishing the releases
    std::string token;  // access token; empty when there is none. Never logged or shown.
    // The publisher's key that every archive the launcher unpacks must be signed with; none:
    // releases are not signature-checked. Comes from the build only, never from the run.
    std::optional<MinisignKey> releaseKey;

    std::string apiRoot;  // release service root, no trailing "/"
    std::string webRoot;  // the service's web side (ORRIN_VALE_GITHUB_WEB), no trailing "/"
    LaunchMode mode = LaunchMode::Window;  // window, demo or console
    bool noPause = false;                  // a console stop never waits for Enter
    bool alertOnWindowFailure = true;      // a failed window is also reported as an alert line
    // How long to wait for another launcher that holds the root folder before giving up on it
    // as stuck (then the installed game is offered as it is). Tests shorten it.
    std::chrono::milliseconds rootLockWait = std::chrono::minutes(1);

    // Read from the environment here so that the libraries below never read it: the entry point
    // hands them on (setHttpTrust, setTempFolder).
    std::string certFile;  // SSL_CERT_FILE: extra trusted roots for HTTPS; empty: none
    std::string certDir;   // SSL_CERT_DIR: folders of extra trusted roots, ":"-separated
    std::string tempDir;   // TMPDIR when set and not empty, else /tmp
    std::string home;      // HOME: a bundled launcher's root folder lies below it
    // ORRIN_VALE_TEST_TRANSLOCATION_MOUNT: a further folder taken for the system's translocation
    // mount, so that systems without one can test a translocated launcher. Players never set it.
    std::string translocationMount;

    // Settled with root (startup/environment.h).
    std::string bundle;  // the app bundle holding exe ("<X>.app"); "" for a bare executable
    // Why this launcher cannot replace itself (a translocated or read-only bundle), for the log;
    // "" when it can. Nothing is staged then, and the player is asked to move the app.
    std::string selfUpdateBlocked;

    // How long a started game must keep running to count as started. Players always get three
    // seconds; only the launcher's own tests shorten it (ORRIN_VALE_TEST_WATCH_MS), since most of
    // their runs would otherwise sit out the whole watch.
    std::chrono::milliseconds gameWatch{3000};

    // The game's install folder.
    std::string installDir() const { return installDirIn(root); }
};

}  // namespace ov
