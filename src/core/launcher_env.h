// The facts the entry point settles once at start and hands, by value, to every later step.
// Never changed after start, so any thread may read it without a lock.
#pragma once

#include <string>

#include "core/paths.h"

namespace ov {

struct launcherEnv {
    std::string exe;    // absolute, cleaned path of the running launcher executable
    std::string root;   // the folder holding exe: log, token files, game and update files
    std::string repo;   // "owner/name" of the repository publishing the releases
    std::string token;  // access token; empty when there is none. Never logged or shown.

    // The game's install folder.
    std::string installDir() const { return joinPath(root, "game"); }
};

}  // namespace ov
