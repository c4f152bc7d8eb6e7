// Replacing a folder by a freshly built one without ever leaving a half-made folder in its place.
//
// The fresh content is built in a scratch folder beside the target (same parent, so renames are
// atomic): ".<name>.incoming-<digits>". The swap exchanges the two names in one step
// (renameat2 RENAME_EXCHANGE on Linux, renamex_np RENAME_SWAP on macOS), so the target always
// names a complete folder, old or new; the old content, now under the scratch name, is removed
// after. Where the file system cannot exchange, the swap falls back to two renames: the old target
// aside to ".<name>.previous-<digits>", the scratch folder in, the old one removed; if the second
// rename fails, the old one is put back. A crash between those two renames leaves no target and a
// ".previous-" folder; cleanStaleScratch puts it back.
//
// Nothing here keeps two processes apart: callers run the clean-up and the swap for one target
// one process at a time (the launcher holds its root folder's lock).
#pragma once

#include <string>

#include "core/error.h"

namespace ov {

// Creates a fresh, empty scratch folder beside target (mode 0755 less the creation mask),
// creating target's parent folders when missing, and returns its path.
Result<std::string> makeScratchDir(const std::string& target);

// Cleans up what an interrupted earlier swap of target left behind: a ".previous-" folder is put
// back when the target is missing (the newest-named first; the others and every ".incoming-"
// folder are removed). Only real folders are used: a symbolic link in target's place, or under a
// scratch name, is removed (only the link; nothing it points to is touched), and each such
// removal is logged. Must not run while another process may be building or swapping target.
Error cleanStaleScratch(const std::string& target);

// The calls the swap makes; tests substitute failing ones. Each returns 0, or -1 with errno set.
using PathCall = int (*)(const char* from, const char* to);
struct SwapCalls {
    PathCall exchange = nullptr;  // exchangePaths when not set
    PathCall rename = nullptr;    // rename(2) when not set
};

// Swaps what the two paths name in one atomic step. Fails with EINVAL, ENOSYS, ENOTSUP or
// EOPNOTSUPP where the system or the file system cannot do that.
int exchangePaths(const char* a, const char* b);

// Puts the folder fresh in target's place (see above); fresh must be a sibling of target. On
// failure target is as before and fresh is left to the caller.
Error replaceDir(const std::string& fresh, const std::string& target, const SwapCalls& calls = {});

}  // namespace ov
