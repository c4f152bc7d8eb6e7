// The launcher's command line, switches, token search and the start-up checks of its own
// location. Everything here is settled before any other thread exists and is read-only after.
#pragma once

#include <string>

#include "core/error.h"

namespace ov {

// Remembers the process's arguments for hasArg; called once, first thing in main.
void setCommandLine(int argc, char** argv);

// The variable's value unchanged (not trimmed), or fallback when it is unset or empty.
std::string getenv(const std::string& name, const std::string& fallback);
// "1", "true", "yes" or "on", after trimming and lower-casing.
bool truthy(const std::string& s);
// Whether an argument after the program's own path equals name exactly.
bool hasArg(const std::string& name);
// The window session is wanted unless "-headless" is given or ORRIN_VALE_LAUNCHER_HEADLESS is truthy.
bool wantGUI();

// The access token: environment, then token files in root, then the built-in one. The winning
// file's bare name is logged; the token itself never is.
std::string loadGitHubToken(const std::string& root);

// Whether path lies in a temporary folder of the system's archive handling or in an open zip.
bool runningFromTemp(const std::string& path);

// The start-up alert: "title: message" on standard error in one write.
void nativeAlert(const std::string& title, const std::string& message);

// The executable path as the system reports it for this process (links not resolved); empty
// when it reports none.
std::string reportedExecutablePath();
// Makes a reported executable path absolute against the start-up working folder and cleans
// it. cwdError is the failure of reading the working folder, if it failed.
Result<std::string> resolveExecutablePath(const std::string& reported, const std::string& cwd,
                                          const Error& cwdError);

}  // namespace ov
