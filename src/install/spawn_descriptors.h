// Keeps the launcher's own descriptors out of the game: it starts with its three standard
// streams and, when asked, the one descriptor of the lock that says the game runs.
#pragma once

#include <spawn.h>

namespace ov {

// Adds to `actions` (and to the spawn `flags`, for systems that do it with a flag) what closes
// every descriptor above standard error in the child, except keep (when not -1), which the child
// gets open (as descriptor 3 on Linux, under its own number on macOS). Call it after the
// standard streams' own actions. Returns 0 or an errno value.
int closeOtherDescriptors(posix_spawn_file_actions_t& actions, short& flags, int keep = -1);

}  // namespace ov
