// The launcher keeps its own executable current from the release that carries the game: the
// launcher archive of the release is unpacked into the scratch folder ".launcher-next", its
// executable is staged beside the running one as "<exe>.new", and ".launcher-version" records
// the release whose launcher is installed or staged, so one release is downloaded only once.
//
// The downloaded archive is untrusted input like any other: its executable is only ever staged
// under the fixed name "<exe>.new", never run from where it was unpacked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/sha256.h"
#include "release/asset_signature.h"
#include "release/download.h"
#include "release/github.h"

namespace ov {

// Looks for the launcher asset in release and hands it to maybeSelfUpdate. Failures are only
// logged ("launcher update skipped: ..."); the result is always no error. root and repo are
// accepted so a session can call this with the same values as the game step. With restart on,
// a successful update ends this process (exit code 0) after starting the new launcher. With a
// releaseKey, an archive without the publisher's signature is never staged.
Error applyLauncherRelease(const std::string& exe, const std::string& root, const std::string& repo,
                           const std::string& token, const ghRelease* release,
                           const ProgressFunc& progress, bool restart,
                           const std::optional<MinisignKey>& releaseKey);

// Decides whether the running launcher (the build's version) already is the release tagged tag;
// if not, downloads asset and stages its executable. No error when nothing had to be done.
// signatures holds the release's signatures and the key they must verify against.
Error maybeSelfUpdate(const std::string& tag, const ghAsset& asset, const std::string& exe,
                      const std::string& token, const ProgressFunc& progress, bool restart,
                      const ReleaseSignatures& signatures);
// The same, for a launcher whose own version is currentVersion.
Error maybeSelfUpdateFrom(const std::string& currentVersion, const std::string& tag,
                          const ghAsset& asset, const std::string& exe, const std::string& token,
                          const ProgressFunc& progress, bool restart,
                          const ReleaseSignatures& signatures);

// Whether version names the release tagged tag: both trimmed, lower-cased and stripped of one
// leading "v". An empty or "dev" version never names a release.
bool sameRelease(const std::string& version, const std::string& tag);

// Both files readable and equal in digest.
bool filesIdentical(const std::string& a, const std::string& b);

}  // namespace ov
