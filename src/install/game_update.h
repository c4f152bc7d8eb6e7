// Keeping the installed game at the latest release: the asset names a release carries for each
// build, and the update itself with its version marker ".version" in the game folder.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/launcher_env.h"
#include "core/target.h"
#include "release/download.h"
#include "release/github.h"

namespace ov {

struct AssetNames {
    std::string game;      // the game's zip
    std::string launcher;  // the launcher's zip
};

// The release assets meant for a build on the given operating system and processor, in the
// names kTargetOS and kTargetArch use.
AssetNames assetNames(std::string_view os = kTargetOS, std::string_view arch = kTargetArch);

// "(none)" for an empty text, otherwise the text.
std::string orDash(const std::string& s);

// Downloads and unpacks the release's game into env.installDir() when the marker there names
// another release or no game executable is found, then records the tag in the marker. A
// release without a game asset is no error: whatever is installed stays. progress may be empty.
// With env.releaseKey set, the archive must carry the publisher's signature (asset_signature.h).
Error applyGameRelease(const launcherEnv& env, const ghRelease& release,
                       const ProgressFunc& progress);

}  // namespace ov
