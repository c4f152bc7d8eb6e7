// Finding the game's and the launcher's executables in unpacked builds, whose layout is not
// fixed, and reading the small version marker files. Nothing here fails: any file-system
// trouble counts as "not found". Nothing is cached, so a build copied in by hand is seen at once.
#pragma once

#include <string>
#include <string_view>

namespace ov {

// The game's executable under dir for the named operating system ("windows", "linux",
// "darwin"; other names get only the search, which matches nothing), or "" when there is none.
// The returned path is dir joined with the path found below it.
std::string findGameBinaryFor(const std::string& dir, std::string_view os);

// findGameBinaryFor for the operating system the launcher is built for.
std::string findGameBinary(const std::string& dir);

// Whether findGameBinary finds anything in dir.
bool gameLooksInstalled(const std::string& dir);

// A launcher executable under dir: first by name ("orrin-vale-launcher*", not a ".zip"),
// then any executable file; "" when there is none.
std::string findLauncherBinary(const std::string& dir);

}  // namespace ov
