// Replacing a folder by a freshly built one without ever leaving a half-made folder in its place.
//
// The fresh content is built in a scratch folder beside the target (same parent, so renames are
// atomic): ".<name>.incoming-<digits>". The swap renames the old target aside to
// ".<name>.previous-<digits>", renames the scratch folder in, and then removes the old one; if the
// second rename fails, the old one is put back. A crash can leave either kind of folder behind;
// cleanStaleScratch, run before the next attempt, puts a ".previous-" folder back when the target
// is missing (the crash fell between the two renames) and removes every other leftover.
#pragma once

#include <string>

#include "core/error.h"

namespace ov {

// Creates a fresh, empty scratch folder beside target (mode 0755 less the creation mask),
// creating target's parent folders when missing, and returns its path.
Result<std::string> makeScratchDir(const std::string& target);

// Cleans up what an interrupted earlier swap of target left behind (see above).
Error cleanStaleScratch(const std::string& target);

// rename(2) as the swap uses it; tests substitute a failing one.
using RenameFunc = int (*)(const char* from, const char* to);

// Puts the folder fresh in target's place (see above); fresh must be a sibling of target. On
// failure target is as before and fresh is left to the caller.
Error replaceDir(const std::string& fresh, const std::string& target,
                 RenameFunc renameFn = nullptr);

}  // namespace ov
