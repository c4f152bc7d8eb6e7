// Reading switches: environment variables and command-line arguments. Only the entry point calls
// these, once at start; everything below it is handed the settled values.
#pragma once

#include <string>

namespace ov {

// Remembers the process's arguments for hasArg; called once, first thing in main.
void setCommandLine(int argc, char** argv);

// The variable's value unchanged (not trimmed), or fallback when it is unset or empty.
std::string getenv(const std::string& name, const std::string& fallback);
// "1", "true", "yes" or "on", after trimming and lower-casing.
bool truthy(const std::string& s);
// Whether an argument after the program's own path equals name exactly.
bool hasArg(const std::string& name);

}  // namespace ov
