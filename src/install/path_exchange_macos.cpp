// The atomic exchange of two paths on macOS: renamex_np(2) with RENAME_SWAP (macOS 10.12 on;
// file systems that cannot swap answer ENOTSUP).
#include <stdio.h>

#include "install/dir_swap.h"

namespace ov {

int exchangePaths(const char* a, const char* b) { return ::renamex_np(a, b, RENAME_SWAP); }

}  // namespace ov
