// The journal of a streamed install (stream_install.h): which files of its scratch tree were
// already checked against the manifest, so the next attempt after a cut or a kill keeps them.
// One line per file, appended as each is checked; a last line a crash cut off is dropped, and a
// file counts only while it keeps the size and modification time it was checked at. It says
// nothing about which files are the game's (installed_record.h) and is gone once the install is.
#pragma once

#include <map>
#include <string>

#include "core/error.h"
#include "install/game_files.h"

namespace ov {

class StreamJournal {
  public:
    // A missing or damaged journal vouches for nothing.
    static StreamJournal load(const std::string& path);
    // The digest path was checked at while it had this stamp; "" otherwise.
    std::string vouchedFor(const std::string& path, const FileStamp& stamp) const;
    void add(const std::string& path, const FileStamp& stamp, const std::string& sha256);
    // Writes the journal atomically, to be appended to with stampedLine (game_files.h).
    Error save(const std::string& path) const;

  private:
    struct Checked {
        FileStamp stamp;
        std::string sha256;
    };
    std::map<std::string, Checked> files_;
};

}  // namespace ov
