// The launcher keeps its own executable current from the release that carries the game: only
// the launcher's entry of the release's launcher archive is taken out, into the scratch folder
// ".launcher-next", and staged beside the running executable as "<exe>.new"; ".launcher-version"
// records the release whose launcher is installed or staged, so one release is downloaded only
// once.
//
// The downloaded archive is untrusted input like any other: its executable is only ever staged
// under the fixed name "<exe>.new", never run from where it was taken out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/buildinfo.h"
#include "core/error.h"
#include "core/file_lock.h"
#include "core/launcher_env.h"
#include "core/sha256.h"
#include "release/asset_signature.h"
#include "release/download.h"
#include "release/github.h"
#include "release/release_assets.h"
#include "rootdir/root_names.h"

namespace ov {

// How one launcher update runs.
struct SelfUpdateOptions {
    std::string currentVersion = build::version;  // the running launcher's own release
    ProgressFunc progress;                        // download progress; may be empty
    // Start the new launcher at once and end this process (exit code 0) once it runs; otherwise
    // the new launcher is only staged for the next start.
    bool restart = false;
    // With restart: the new launcher's arguments (the switches that keep the session's mode), and
    // the root folder's lock the caller holds, handed on to relaunchReplaced.
    std::vector<std::string> relaunchArgs;
    FileLock* rootLock = nullptr;
    // A bundled launcher: its root folder (the marker and the downloads are kept there, not
    // beside exe) and the bundle holding exe. The launcher asset then holds the whole bundle,
    // which is staged beside the running one and replaces it whole (app_bundle.h).
    std::string root;
    std::string bundle;
};

// Looks for the launcher asset in release (none: nothing to do) and hands it to maybeSelfUpdate
// with env's executable, root folder, bundle and token. Never fails: a failed update is only
// logged ("launcher update skipped: ..."). With env.releaseKey, an archive without the
// publisher's signature is never staged. A launcher that cannot replace itself
// (env.selfUpdateBlocked, told at start) downloads and stages nothing.
void applyLauncherRelease(const launcherEnv& env, const ReleaseAssets* release,
                          const SelfUpdateOptions& options);

// Decides whether the running launcher (options.currentVersion) already is the release tagged
// tag, or the marker already names it (both trimmed); if not, downloads asset and stages its
// executable beside exe. No error when nothing had to be done. signatures holds the key the
// asset's signature must verify against.
Error maybeSelfUpdate(const std::string& tag, const SignedAsset& asset, const std::string& exe,
                      const std::string& token, const ReleaseSignatures& signatures,
                      const SelfUpdateOptions& options);

// Whether version names the release tagged tag: both trimmed, lower-cased and stripped of one
// leading "v". An empty or "dev" version never names a release.
bool sameRelease(const std::string& version, const std::string& tag);

// Both files readable and equal in digest.
bool filesIdentical(const std::string& a, const std::string& b);

}  // namespace ov
