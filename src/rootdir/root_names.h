// The names of everything the launcher keeps in its root folder, the folder that holds its
// executable. The README's root-folder table lists the same files for players; keep the two
// together. The game folder ("game") and the log ("launcher.log") are named where the launcher's
// environment and its log are set up, below every library.
#pragma once

namespace ov {

// The lock that lets one launcher at a time change the folder.
inline constexpr const char* kRootLockName = ".launcher.lock";
// The lock a running game holds: it inherits the descriptor, so the lock lasts exactly as long
// as the game (and whatever it starts with the descriptor) runs. It also names the game's
// process, which counts as running while it lives, also after closing the descriptor.
inline constexpr const char* kGameLockName = ".game.lock";
// The release tag whose launcher is installed or staged.
inline constexpr const char* kLauncherMarkerName = ".launcher-version";
// Scratch folder where the launcher's executable is taken out of its archive.
inline constexpr const char* kLauncherScratchName = ".launcher-next";
// Downloads under way: resumable parts and this run's temporary archives.
inline constexpr const char* kResumeFolderName = ".downloads";
// The last release answer with its ETag, so an unchanged release costs a 304.
inline constexpr const char* kReleaseCacheName = ".release-cache.json";
// The time (epoch seconds) until which the release service refuses this network's API requests
// for its hourly limit, so that later starts go to its web side instead without asking first.
inline constexpr const char* kApiLimitedName = ".api-limited";
// The digests of the installed game's files, which spare the next update from reading them all;
// an older launcher kept the record below in it too.
inline constexpr const char* kGameFilesCache = ".game-files";
// The record of which files in "game" the installed release put there: everything else is the
// player's.
inline constexpr const char* kInstalledRecordName = ".game-record";
// The trusted file manifest of the release last checked, so an unchanged release is checked
// without a download.
inline constexpr const char* kGameManifestName = ".game-manifest.json";
// "<tag> <manifest sha256>" of a release whose file manifest disagrees with its archive, so that
// later starts neither check nor repair by it.
inline constexpr const char* kDistrustedManifest = ".distrusted-manifest";
// A streamed first install's scratch tree, and its record of the files already checked there:
// both outlive a cut or a kill, so the next start fetches only what is missing.
inline constexpr const char* kStreamScratchName = ".game.streaming";
inline constexpr const char* kStreamRecordName = ".game.streaming-files";
// Where the player's files that stood in a release's way are set aside, below a folder per tag.
inline constexpr const char* kPlayerFilesMovedName = "player-files-moved";
// The player's folders an update under way has moved whole, so that they are put back when the
// update stops short of its swap, even by a crash.
inline constexpr const char* kFolderMovesName = ".player-folders-moving";
// In the game folder: the tag of the release installed there.
inline constexpr const char* kGameVersionName = ".version";
// Beside the launcher's executable (or its app bundle): the staged next launcher "<exe>.new", the
// one it replaced "<exe>.old", kept until the next swap, and a bundle's swap journal.
inline constexpr const char* kStagedSuffix = ".new";
inline constexpr const char* kReplacedSuffix = ".old";
inline constexpr const char* kBundleSwapSuffix = ".swapping";
// A folder swap's scratch folders beside the folder "<name>" it replaces (install/dir_swap.h):
// ".<name>.incoming-<digits>" the new content, ".<name>.previous-<digits>" the old content while
// two renames stand in for an exchange.
inline constexpr const char* kSwapIncomingInfix = ".incoming-";
inline constexpr const char* kSwapPreviousInfix = ".previous-";
// Optional access token files, in the order they are read.
inline constexpr const char* kTokenFileNames[] = {"github_token.txt", "github.token"};

}  // namespace ov
