#include "install/spawn_descriptors.h"

namespace ov {

int closeOtherDescriptors(posix_spawn_file_actions_t& actions, short&) {
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace ov
