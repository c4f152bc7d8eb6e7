// Keeping the installed game at the latest release: the update with its version marker ".version"
// in the game folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/launcher_env.h"
#include "core/minisign.h"
#include "core/target.h"
#include "release/download.h"
#include "release/github.h"
#include "release/release_assets.h"

namespace ov {

// "(none)" for an empty text, otherwise the text.
std::string orDash(const std::string& s);

// What the game update needs of the launcher's settings, and no more.
struct GameUpdateSettings {
    std::string root;   // the launcher's root folder; the game lives in its "game" folder
    std::string token;  // access token; empty when there is none. Never logged.
    // The publisher's key every installed archive must be signed with; none: not checked.
    std::optional<MinisignKey> releaseKey;

    std::string installDir() const { return installDirIn(root); }
};

// Downloads and unpacks the release's game into env.installDir() when the marker there names
// another release or no game executable is found, then records the tag in the marker. A
// release without a game asset is no error: whatever is installed stays. progress may be empty.
// With env.releaseKey set, the archive must carry the publisher's signature (asset_signature.h).
Error applyGameRelease(const GameUpdateSettings& env, const ReleaseAssets& release,
                       const ProgressFunc& progress);

}  // namespace ov
