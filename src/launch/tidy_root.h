// The start-up clean-up of what an interrupted run left in the root folder.
#pragma once

#include "core/launcher_env.h"

namespace ov {

// The caller holds the root folder's lock. Every clean-up of that kind belongs here, so it never
// runs while another launcher works: temporary downloads, the game's scratch folders (a game
// moved aside by a swap that a crash cut off is put back), the launcher's unpacking folder and
// its scratch folders, and symbolic links where these folders belong. A streamed install's
// scratch tree is kept: the next install goes on from it. Failures are logged; none
// stops the start.
void tidyRootFolder(const launcherEnv& env);

}  // namespace ov
