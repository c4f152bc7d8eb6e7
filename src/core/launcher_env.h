// The facts the entry point settles once at start and hands, by value, to every later step.
// Never changed after start, so any thread may read it without a lock.
#pragma once

#include <optional>
#include <string>

#include "core/minisign.h"
#include "core/paths.h"

namespace ov {

struct launcherEnv {
    std::string exe;    // absolute, cleaned path of the running launcher executable
    std::string root;   // the folder holding exe: log, token files, game and update files
    std::string repo;   // "owner/name" of the repository publishing the releases
    std::string token;  // access token; empty when there is none. Never logged or shown.
    // The publisher's key that every archive the launcher unpacks must be signed with; none:
    // releases are not signature-checked. Comes from the build only, never from the run.
    std::optional<MinisignKey> releaseKey;

    // The game's install folder.
    std::string installDir() const { return joinPath(root, "game"); }
};

}  // namespace ov
