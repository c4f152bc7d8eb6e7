#include "install/spawn_descriptors.h"

namespace ov {

int closeOtherDescriptors(posix_spawn_file_actions_t& actions, short&, int keep) {
    if (keep < 0) return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // dup2 leaves the copy open across exec, also when keep is 3 already (the spawn clears
    // close-on-exec for a dup2 onto itself).
    if (int rc = posix_spawn_file_actions_adddup2(&actions, keep, 3)) return rc;
    return posix_spawn_file_actions_addclosefrom_np(&actions, 4);
}

}  // namespace ov
