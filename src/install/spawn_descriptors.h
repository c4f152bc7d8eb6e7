// Keeps the launcher's own descriptors out of the game: it starts with its three standard
// streams and nothing else.
#pragma once

#include <spawn.h>

namespace ov {

// Adds to `actions` (and to the spawn `flags`, for systems that do it with a flag) what closes
// every descriptor above standard error in the child. Call it after the standard streams'
// own actions. Returns 0 or an errno value.
int closeOtherDescriptors(posix_spawn_file_actions_t& actions, short& flags);

}  // namespace ov
