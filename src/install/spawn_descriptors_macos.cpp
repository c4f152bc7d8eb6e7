#include <unistd.h>

#include <initializer_list>

#include "install/spawn_descriptors.h"

namespace ov {

// The flag closes every descriptor the file actions do not name; inheriting the three
// standard streams names them even where a stream is passed on unchanged.
int closeOtherDescriptors(posix_spawn_file_actions_t& actions, short& flags, int keep) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (int rc = posix_spawn_file_actions_addinherit_np(&actions, fd)) return rc;
    }
    // Inheriting also clears close-on-exec for the child.
    if (keep >= 0) {
        if (int rc = posix_spawn_file_actions_addinherit_np(&actions, keep)) return rc;
    }
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    return 0;
}

}  // namespace ov
