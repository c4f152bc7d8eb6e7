// The atomic exchange of two paths on Linux: renameat2(2) with RENAME_EXCHANGE, through the
// system call itself, as older C libraries have no wrapper for it.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "install/dir_swap.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace ov {

int exchangePaths(const char* a, const char* b) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace ov
