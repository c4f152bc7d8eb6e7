// The launcher's command line, switches, token search and the start-up checks of its own
// location. Everything here is settled before any other thread exists and is read-only after.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/launcher_env.h"
#include "transfer/http_proxy.h"

namespace ov {

// The window session is wanted unless "-headless" is given or ORRIN_VALE_LAUNCHER_HEADLESS is
// truthy.
bool wantGUI();

// The switches that start a launcher in this mode. A launcher that hands over to its updated self
// passes them on, so the session keeps its mode: a console session started with "-headless"
// stays one, also on a machine without a display, and a demo stays a demo.
std::vector<std::string> modeArguments(LaunchMode mode);

// Fills the settings of env from the command line and the environment: repo (ORRIN_VALE_REPO or
// defaultRepo), apiRoot (ORRIN_VALE_GITHUB_API, see githubAPIRoot), mode (console unless wantGUI;
// demo for "-demo" or a truthy ORRIN_VALE_LAUNCHER_DEMO; else window), noPause (any non-empty
// ORRIN_VALE_LAUNCHER_NOPAUSE), alertOnWindowFailure (ORRIN_VALE_LAUNCHER_HEADLESS unset or
// empty), certFile and certDir (SSL_CERT_FILE, SSL_CERT_DIR), tempDir (TMPDIR, else /tmp), home
// (HOME), translocationMount (ORRIN_VALE_TEST_TRANSLOCATION_MOUNT) and rootLockWait
// (ORRIN_VALE_TEST_LOCK_WAIT_MS, a positive number of milliseconds, for tests only; else a
// minute) and gameWatch (ORRIN_VALE_TEST_WATCH_MS, for tests only; else three seconds). The
// only place these are read.
void readSettings(launcherEnv& env, const std::string& defaultRepo);

// The environment's proxy variables, as libcurl reads them (see ProxyEnvironment). When any is
// set, they decide every request's proxy and the system's settings are not read.
ProxyEnvironment readProxyEnvironment();

// The access token: environment, then token files in root, then the built-in one. The winning
// file's bare name is logged; the token itself never is.
std::string loadGitHubToken(const std::string& root);

// Whether path lies in a temporary folder of the system's archive handling or in an open zip.
bool runningFromTemp(const std::string& path);

// The start-up alert: "title: message" on standard error in one write.
void nativeAlert(const std::string& title, const std::string& message);

// Settles where the launcher at exe lives: env.exe, env.bundle, env.root (see launcherRootFor;
// a bundled launcher's root is created with 0755 when missing) and env.selfUpdateBlocked. Fails
// when a bundled launcher has no home folder or its root folder cannot be made.
Error settleLauncherPlace(launcherEnv& env, const std::string& exe);

// The executable path as the system reports it for this process (links not resolved); empty
// when it reports none.
std::string reportedExecutablePath();
// Makes a reported executable path absolute against the start-up working folder and cleans
// it. cwdError is the failure of reading the working folder, if it failed.
Result<std::string> resolveExecutablePath(const std::string& reported, const std::string& cwd,
                                          const Error& cwdError);

}  // namespace ov
