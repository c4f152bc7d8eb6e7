// Folders of the player's moved whole, by rename, while an update builds the new game beside the
// installed one: into the new tree, or aside under "player-files-moved". Nothing inside them is
// read, so a folder the launcher cannot read (another user's crash dumps) moves all the same.
//
// Until the swap, such a folder lives in a scratch tree that a failed update, or the next start's
// clean-up after a crash, would delete. So every move is written to a journal in the root folder
// before it is made, and whatever stops the update short of its swap puts the folders back first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "install/installed_record.h"

namespace ov {

class FolderMoves {
  public:
    // The journal goes into root, the folder that holds the game folder; both ends of every move
    // lie below root.
    explicit FolderMoves(std::string root);
    ~FolderMoves();
    FolderMoves(const FolderMoves&) = delete;
    FolderMoves& operator=(const FolderMoves&) = delete;

    // Journals the move, then renames from to to (to's parent must exist).
    Error move(const std::string& from, const std::string& to);

    // The update is in place: the moves stand, the journal goes.
    void done();

    // Puts back every folder moved so far, the latest first. True when all are back (or none
    // was moved): only then may the scratch tree they went into be removed. On false the journal
    // stays, so the next start tries again.
    bool putBack();

  private:
    std::string root_;
    std::string journal_;
    std::vector<std::pair<std::string, std::string>> moved_;
};

// At start-up, before scratch folders are cleaned up: puts back what an update that never reached
// its swap left moved. Only a move whose source is gone and whose destination is still there is
// undone, so a journal left after a finished swap changes nothing. An error means some folder is
// still away: the caller must then keep the game's scratch folders.
Error putBackFolderMoves(const std::string& root);

// Whether each folder below installed that an update would move whole can be moved: tried by
// moving it into a scratch folder beside installed and back at once, journaled as above. Those
// are the folders ownerOf gives to the player (looked for below the folders it shares with the
// release); with nothing known, every top-level folder. The error names the first that
// cannot be moved, and what the player can do.
Error checkFoldersMovable(const std::string& root, const std::string& installed,
                          const InstalledRecord* record);

}  // namespace ov
