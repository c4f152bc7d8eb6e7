#include "install/folder_moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/try.h"
#include "core/unique_fd.h"
#include "install/dir_swap.h"
#include "rootdir/root_names.h"

namespace ov {

namespace {

// Journal records are "<from>\0<to>\0", paths below the root written relative to it: a root
// folder moved elsewhere between a crash and the next start still finds its folders.
std::string relativeTo(const std::string& root, const std::string& path) {
    const std::string prefix = root + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// Whether a journal's path is one this launcher writes: relative, clean (no empty, "." or ".."
// element), so that it names something below the root. The journal is a plain file in the
// player's folder; anything else in it was not written here, and following it could move
// folders anywhere the player may write.
bool journalPathOk(const std::string& rel) {
    if (rel.empty() || rel.front() == '/' || rel.back() == '/') return false;
    for (size_t at = 0; at <= rel.size();) {
        size_t slash = rel.find('/', at);
        if (slash == std::string::npos) slash = rel.size();
        const std::string_view part(rel.data() + at, slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = slash + 1;
    }
    return true;
}

// Whether any element of the path below root that exists is a symbolic link: a link there
// would carry a rename, or the folders made for it, out of the root.
bool passesThroughLink(const std::string& root, const std::string& rel) {
    for (size_t slash = 0; slash != std::string::npos;) {
        slash = rel.find('/', slash + 1);
        struct stat st;
        if (::lstat(joinPath(root, rel.substr(0, slash)).c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

Error appendRecord(const std::string& journal, const std::string& from, const std::string& to) {
    UniqueFd fd(
        ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return errnoError("open", journal, errno);
    std::string record = from;
    record.push_back('\0');
    record += to;
    record.push_back('\0');
    TRY(writeAll(fd.get(), record.data(), record.size(), journal));
    // On disk before the rename it describes: a crash must never leave a move unrecorded.
    if (::fsync(fd.get()) != 0) return errnoError("sync", journal, errno);
    return {};
}

bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Moves to back to from when the move still stands; true when nothing is left away. *back says
// whether it had to.
bool undoOne(const std::string& from, const std::string& to, Error* why, bool* back = nullptr) {
    if (present(from) || !present(to)) return true;
    if (back != nullptr) *back = true;
    if (Error e = mkdirAll(dirName(from), 0755)) {
        *why = e;
        return false;
    }
    if (::rename(to.c_str(), from.c_str()) != 0) {
        *why = errnoError("rename", to, errno);
        return false;
    }
    return true;
}

}  // namespace

FolderMoves::FolderMoves(std::string root)
    : root_(cleanPath(root)), journal_(joinPath(root_, kFolderMovesName)) {}

FolderMoves::~FolderMoves() { (void)putBack(); }

Error FolderMoves::move(const std::string& from, const std::string& to) {
    const std::string relFrom = relativeTo(root_, from), relTo = relativeTo(root_, to);
    // The next start would not follow a record that leaves the root: such a folder would never
    // come back after a crash, so it is not moved at all.
    if (!journalPathOk(relFrom) || !journalPathOk(relTo)) {
        return errorf("cannot move %s to %s: not both below %s", from.c_str(), to.c_str(),
                      root_.c_str());
    }
    TRY(appendRecord(journal_, relFrom, relTo));
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoError("move", from, errno);
    moved_.emplace_back(from, to);
    return {};
}

void FolderMoves::done() {
    moved_.clear();
    (void)::unlink(journal_.c_str());
}

bool FolderMoves::putBack() {
    if (moved_.empty()) {
        (void)::unlink(journal_.c_str());
        return true;
    }
    bool all = true;
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        Error why;
        if (!undoOne(it->first, it->second, &why)) {
            logf("Could not put your folder %s back from %s: %s", it->first.c_str(),
                 it->second.c_str(), why.message().c_str());
            all = false;
        }
    }
    moved_.clear();
    if (all) (void)::unlink(journal_.c_str());
    return all;
}

Error putBackFolderMoves(const std::string& root) {
    const std::string journal = joinPath(root, kFolderMovesName);
    Result<std::string> text = readFile(journal);
    if (!text) {
        return text.error().errnoValue() == ENOENT ? Error() : text.error();
    }
    std::vector<std::pair<std::string, std::string>> moves;
    size_t ignored = 0;
    size_t at = 0;
    while (at < text->size()) {
        const size_t a = text->find('\0', at);
        const size_t b = a == std::string::npos ? a : text->find('\0', a + 1);
        if (b == std::string::npos) break;  // a record cut short by a crash: its move never ran
        const std::string from = text->substr(at, a - at), to = text->substr(a + 1, b - a - 1);
        at = b + 1;
        if (!journalPathOk(from) || !journalPathOk(to) || passesThroughLink(root, from) ||
            passesThroughLink(root, to)) {
            ++ignored;
            continue;
        }
        moves.emplace_back(joinPath(root, from), joinPath(root, to));
    }
    if (ignored > 0) {
        // Said once: the journal goes below once the folders it names are back.
        logf("Ignored %zu entries of %s that do not name folders inside %s", ignored,
             journal.c_str(), root.c_str());
    }
    Error first;
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
        Error why;
        bool back = false;
        if (!undoOne(it->first, it->second, &why, &back)) {
            if (!first) first = why;
            continue;
        }
        if (back) {
            logf("Put your folder %s back after an update that did not finish", it->first.c_str());
        }
    }
    if (first) return first;
    (void)::unlink(journal.c_str());
    return {};
}

namespace {

Result<std::vector<std::string>> folderNames(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return errnoError("open", dir, errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (::lstat(joinPath(dir, n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(n);
    }
    ::closedir(d);
    return names;
}

struct Probe {
    const std::string& installed;
    const InstalledRecord* record;
    FolderMoves& moves;
    const std::string& scratch;
};

Error tryFolders(const Probe& p, const std::string& rel) {
    const std::string here = rel.empty() ? p.installed : joinPath(p.installed, rel);
    for (const std::string& name : TRY(folderNames(here))) {
        const std::string child = rel.empty() ? name : rel + "/" + name;
        if (ownerOf(p.record, child, true) == Owner::Shared) {
            TRY(tryFolders(p, child));
            continue;
        }
        const std::string from = joinPath(p.installed, child);
        const std::string to = joinPath(p.scratch, "probe");
        Error err = p.moves.move(from, to);
        if (!err && !p.moves.putBack()) err = Error("it could not be put back");
        if (err) {
            return errorf(
                "Your folder %s cannot be moved into the updated game (%s). Move it out of %s or "
                "fix its permissions; the game was not updated.",
                child.c_str(),
                (err.errnoValue() != 0 ? errnoReason(err.errnoValue()) : err.message()).c_str(),
                p.installed.c_str());
        }
    }
    return {};
}

}  // namespace

Error checkFoldersMovable(const std::string& root, const std::string& installed,
                          const InstalledRecord* record) {
    struct stat st;
    if (::stat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    const std::string scratch = TRY(makeScratchDir(installed));
    Error err;
    {
        FolderMoves moves(root);
        err = tryFolders({installed, record, moves, scratch}, "");
    }
    // A folder that could not be put back is still in the scratch folder: leave it, and the
    // journal, for the next start.
    if (!present(joinPath(scratch, "probe"))) (void)::rmdir(scratch.c_str());
    return err;
}

}  // namespace ov
