// Finding the game's and the launcher's executables in unpacked builds, whose layout is not
// fixed, and reading the small version marker files. Nothing here fails: any file-system
// trouble counts as "not found". Nothing is cached, so a build copied in by hand is seen at once.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/unzip.h"

namespace ov {

// The game's executable under dir for the named operating system ("windows", "linux",
// "darwin"; other names get only the search, which matches nothing), or "" when there is none.
// The returned path is dir joined with the path found below it.
std::string findGameBinaryFor(const std::string& dir, std::string_view os);

// findGameBinaryFor for the operating system the launcher is built for.
std::string findGameBinary(const std::string& dir);

// Whether findGameBinary finds anything in dir.
bool gameLooksInstalled(const std::string& dir);

// The entry of a game archive that findGameBinaryFor would find once the archive is unpacked
// with the file-creation mask umask (targets: what unpacking makes of each entry); none when it
// would find nothing, or a folder the archive does not list.
std::optional<size_t> findGameEntryFor(const std::vector<EntryTarget>& targets, std::string_view os,
                                       mode_t umask);

// A launcher executable under dir: first by name ("orrin-vale-launcher*", not a ".zip"),
// then any executable file; "" when there is none.
std::string findLauncherBinary(const std::string& dir);

// The entry of a launcher archive that findLauncherBinary would find once the archive is
// unpacked with the file-creation mask umask (targets: what unpacking makes of each entry, see
// archive/unzip.h); none when it would find nothing.
std::optional<size_t> findLauncherEntry(const std::vector<EntryTarget>& targets, mode_t umask);

}  // namespace ov
