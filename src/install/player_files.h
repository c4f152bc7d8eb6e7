// Files in the game folder that no release put there: saves, settings, mods. An update builds the
// new game beside the installed one and swaps the two, so these are carried into the new tree
// first, as hard links: their content is never read or written on the way.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "install/game_files.h"

namespace ov {

// Carries into fresh (the new tree, complete but for these) every file below installed that the
// record of the installed release's files does not list, unless fresh already has something at
// its path or a file where its folder would go: the release's own files win. Folders of the
// player's own come along with their permission bits, empty ones too. Without a record (null),
// every file that fresh lacks counts as the player's. The version marker is left out. Returns
// the count of files carried.
Result<size_t> carryPlayerFiles(const std::string& installed, const std::string& fresh,
                                const HashCache* record);

}  // namespace ov
