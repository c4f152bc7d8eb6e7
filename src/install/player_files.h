// Files in the game folder that no release put there: saves, settings, mods. An update builds the
// new game beside the installed one and swaps the two, so these are carried into the new tree
// first: folders that are wholly the player's by rename (folder_moves.h), without reading inside
// them, single files as hard links; their content is never read or written on the way. What
// stands in the new release's way is set aside under the root's "player-files-moved/<tag>/",
// never deleted.
//
// Files the release ships but the player may edit (marked in the manifest) are the player's once
// edited: neither a repair nor an update overwrites them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "install/folder_moves.h"
#include "install/game_files.h"
#include "install/installed_record.h"
#include "install/update_plan.h"
#include "rootdir/root_names.h"

namespace ov {

struct CarryOptions {
    // The installed release's own files; null when nothing records them. Whose each path is
    // comes from ownerOf (installed_record.h).
    const InstalledRecord* record = nullptr;
    // Without a record: keep every file fresh lacks (a repair of this very release) rather than
    // set them aside, so that the new tree holds exactly the new release.
    bool keepUnknown = false;
    // Where the player's files in the release's way go, with their paths below the game folder
    // (<root>/player-files-moved/<tag>); made when first needed.
    std::string movedDir;
    // Moves the player's folders whole, journaled; without it they are rebuilt in the new tree
    // with their files linked, which needs every folder readable.
    FolderMoves* moves = nullptr;
};

// Counts of files, and of folders that went whole (each counts once: what is inside is not read).
struct Carried {
    size_t kept = 0;   // carried into the new tree
    size_t moved = 0;  // set aside under movedDir
};

// Carries into fresh (the new tree, complete but for these) every file below installed that the
// record of the installed release's files does not list. Where fresh already has something at
// its path, or a file where its folder would go, the player's file or folder is set aside under
// movedDir instead, with one log line each: the release's own files win. Folders of the player's
// own come along with their permission bits, empty ones too. The version marker is left out.
Result<Carried> carryPlayerFiles(const std::string& installed, const std::string& fresh,
                                 const CarryOptions& options);

// What an update does with a marked file the player may have edited.
enum class EditedFile {
    Install,    // unedited, or already the release's: the release's copy goes in
    Keep,       // edited, and the release brings nothing new for it
    KeepAndNew  // edited, and the release's new version goes beside it as <name>.new
};
// installedSha is the player's copy's digest, shippedSha what the installed release shipped
// ("" when unknown: then any difference counts as an edit), newSha the new release's.
EditedFile chooseForEdited(const std::string& installedSha, const std::string& shippedSha,
                           const std::string& newSha);

// A marked target whose installed copy stays the player's.
struct PlayersCopy {
    size_t target = 0;    // index into the targets
    bool addNew = false;  // the release's version goes beside it as <name>.new
};
// Decides for every marked file target that is installed as a regular file under dir. A repair
// keeps every installed copy; an update asks chooseForEdited. digestOf gives an installed file's
// SHA-256.
Result<std::vector<PlayersCopy>> playersCopies(
    const std::string& dir, const std::vector<FileTarget>& targets, const InstalledRecord* record,
    bool repair, const std::function<Result<std::string>(const std::string& path)>& digestOf);

// Puts the player's copies from installed into fresh, where the release's versions were
// unpacked; with addNew the release's version stays beside it as <name>.new and one log line
// names it.
Error keepPlayersCopies(const std::string& installed, const std::string& fresh,
                        const std::vector<FileTarget>& targets,
                        const std::vector<PlayersCopy>& copies);

}  // namespace ov
