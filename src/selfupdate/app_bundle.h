// The launcher as an application bundle: "<X>.app/Contents/MacOS/<exe>" beside
// "<X>.app/Contents/Info.plist". A bundle is sealed by its signature and may be started from a
// read-only place, so nothing the launcher keeps is ever written into it: its root folder is the
// player's Application Support folder, and an update replaces the whole bundle through names
// beside it (same folder, so every rename is one step):
//
//   .<X>.app.new       the staged new bundle; its presence means an update is pending
//   .<X>.app.old       the bundle an update replaced, kept until the new one has started
//   .<X>.app.swapping  the staged bundle's inode while a swap is under way, so that a start after
//                      a crash can tell a swap that happened from one that did not
//   ..<X>.app.new.incoming-<digits>/  where the archive is unpacked before it is staged
#pragma once

#include <string>

#include "core/error.h"

namespace ov {

// What the player is told when the launcher cannot replace its own bundle.
inline constexpr const char* kMoveToApplications =
    "Move Orrin Vale to your Applications folder to receive updates";

// The bundle whose executable exe is ("<X>.app", without a trailing "/"), or "" for a bare
// executable: exe must be "<X>.app/Contents/MacOS/<name>" and "<X>.app/Contents/Info.plist" a
// file. A folder merely shaped like a bundle, without its Info.plist, is no bundle.
std::string bundleOf(const std::string& exe);

// The launcher's root folder: for a bundled launcher "Library/Application Support/Orrin Vale"
// under home, otherwise the folder holding exe.
std::string launcherRootFor(const std::string& exe, const std::string& bundle,
                            const std::string& home);

// The names beside bundle listed above.
std::string stagedBundlePath(const std::string& bundle);
std::string oldBundlePath(const std::string& bundle);
std::string bundleSwapJournal(const std::string& bundle);

// Whether path lies in the system's translocation mount: below mount (the system's is
// "/private/var/folders/", also seen as "/var/folders/"; a test may name another) and in a
// folder named "AppTranslocation".
bool translocatedPath(const std::string& path, const std::string& extraMount = "");

// Whether the system says the bundle runs translocated (macOS's own answer where it has one;
// false elsewhere).
bool systemSaysTranslocated(const std::string& bundle);

// Why the bundled launcher cannot replace itself here, for the log; "" when it can: a
// translocated bundle (the system started a read-only copy of one still in its download
// folder), or a bundle or a folder holding it that cannot be written.
std::string bundleUpdateBlocked(const std::string& bundle, const std::string& extraMount = "");

// Checks that dir is a bundle whose executable is Contents/MacOS/<exeName>: Contents/Info.plist
// a file, the executable a file with execute permission.
Error checkBundle(const std::string& dir, const std::string& exeName);

}  // namespace ov
