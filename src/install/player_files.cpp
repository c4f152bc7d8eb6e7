#include "install/player_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/paths.h"
#include "core/try.h"
#include "core/unique_fd.h"
#include "rootdir/root_names.h"

namespace ov {

namespace {

constexpr const char* kVersionMarker = kGameVersionName;

struct Carry {
    const std::string& installed;
    const std::string& fresh;
    const CarryOptions& o;
    Carried count;
    // Folders made here whose bits are set once their content is in: a read-only one could not
    // be filled afterwards.
    std::vector<std::pair<std::string, mode_t>> folderModes;
};

// A copy for file systems without hard links; the player's file is only read.
Error copyFile(const std::string& from, const std::string& to, mode_t perm) {
    NewFile out = TRY(NewFile::create(to, {.hash = false}));
    TRY(readChunks(from, [&](const char* data, size_t n) { return out.write(data, n); }));
    TRY(out.finish(perm));
    return {};
}

Error carryEntry(const std::string& from, const std::string& to, const struct stat& st) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return {};
    const int err = errno;
    if (S_ISLNK(st.st_mode)) {
        std::string target(size_t(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return errnoError("readlink", from, errno);
        target.resize(size_t(n));
        if (::symlink(target.c_str(), to.c_str()) != 0) return errnoError("symlink", to, errno);
        return {};
    }
    if (S_ISREG(st.st_mode) && (err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP)) {
        return copyFile(from, to, st.st_mode & 07777);
    }
    return errnoError("link", to, err);
}

// A path below dir not taken yet: rel itself, else rel with " (2)", " (3)" ... added.
std::string freePath(const std::string& dir, const std::string& rel) {
    std::string path = joinPath(dir, rel);
    struct stat st;
    for (int n = 2; ::lstat(path.c_str(), &st) == 0; ++n) {
        path = joinPath(dir, rel) + " (" + std::to_string(n) + ")";
    }
    return path;
}

// Moves the player's entry (a whole folder with what it holds) to `to` the way the carry does;
// counts the files, and a folder moved whole as one.
Error setAside(const std::string& from, const std::string& to, const struct stat& st, size_t* files,
               std::vector<std::pair<std::string, mode_t>>& folderModes, FolderMoves* moves) {
    if (!S_ISDIR(st.st_mode)) {
        TRY(carryEntry(from, to, st));
        ++*files;
        return {};
    }
    if (moves != nullptr) {
        TRY(moves->move(from, to));
        ++*files;
        return {};
    }
    if (::mkdir(to.c_str(), 0700) != 0) return errnoError("mkdir", to, errno);
    folderModes.emplace_back(to, st.st_mode & 07777);
    for (const std::string& name : TRY(namesIn(from))) {
        struct stat child;
        const std::string f = joinPath(from, name);
        if (::lstat(f.c_str(), &child) != 0) return errnoError("lstat", f, errno);
        TRY(setAside(f, joinPath(to, name), child, files, folderModes, nullptr));
    }
    return {};
}

// Whether the folder rel holds anything the record does not name.
bool hasPlayerFiles(const Carry& c, const std::string& rel) {
    Result<std::vector<std::string>> names = namesIn(joinPath(c.installed, rel));
    if (!names) return true;
    for (const std::string& name : *names) {
        const std::string child = rel + "/" + name;
        if (isDirectory(joinPath(c.installed, child))) {
            if (hasPlayerFiles(c, child)) return true;
        } else if (ownerOf(c.o.record, child, false) != Owner::Game) {
            return true;
        }
    }
    return false;
}

Error moveAside(Carry& c, const std::string& rel, const struct stat& st, const char* why) {
    if (c.o.movedDir.empty()) return errorf("%s is in the new release's way", rel.c_str());
    const std::string to = freePath(c.o.movedDir, rel);
    TRY(mkdirAll(dirName(to), 0755));
    size_t files = 0;
    std::vector<std::pair<std::string, mode_t>> modes;
    TRY(setAside(joinPath(c.installed, rel), to, st, &files, modes, c.o.moves));
    for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
        if (::chmod(it->first.c_str(), it->second) != 0)
            return errnoError("chmod", it->first, errno);
    }
    c.count.moved += files;
    if (why != nullptr) logf("Moved your %s to %s: %s", rel.c_str(), to.c_str(), why);
    return {};
}

Error walk(Carry& c, const std::string& rel) {
    const std::string here = rel.empty() ? c.installed : joinPath(c.installed, rel);
    // Without a record and not keeping, nothing known is the player's: what the new release
    // lacks is set aside, and the one summary line is the caller's.
    const bool setAllAside = ownerOf(c.o.record, rel, true) == Owner::Unknown && !c.o.keepUnknown;
    for (const std::string& name : TRY(namesIn(here))) {
        if (rel.empty() && name == kVersionMarker) continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        const std::string from = joinPath(c.installed, child);
        const std::string to = joinPath(c.fresh, child);
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0) return errnoError("lstat", from, errno);
        struct stat there;
        const bool taken = ::lstat(to.c_str(), &there) == 0;
        const Owner owner = ownerOf(c.o.record, child, S_ISDIR(st.st_mode));
        if (S_ISDIR(st.st_mode)) {
            if (taken && !S_ISDIR(there.st_mode)) {
                // The release has a file there. Its old release's own folder with nothing of the
                // player's in it simply goes.
                if (owner == Owner::Shared && !hasPlayerFiles(c, child)) continue;
                TRY(moveAside(c, child, st,
                              setAllAside ? nullptr : "the new release puts a file there"));
                continue;
            }
            if (taken) {
                TRY(walk(c, child));
                continue;
            }
            if (setAllAside) {
                TRY(moveAside(c, child, st, nullptr));
                continue;
            }
            // Nothing of the old release's in it: the player's own, moved whole.
            if (c.o.moves != nullptr && owner != Owner::Shared) {
                TRY(c.o.moves->move(from, to));
                ++c.count.kept;
                continue;
            }
            if (::mkdir(to.c_str(), 0700) != 0) return errnoError("mkdir", to, errno);
            c.folderModes.emplace_back(to, st.st_mode & 07777);
            const size_t before = c.count.kept + c.count.moved;
            TRY(walk(c, child));
            // A folder the old release had, and nothing of the player's in it, goes with it.
            if (c.count.kept + c.count.moved == before && owner == Owner::Shared &&
                ::rmdir(to.c_str()) == 0) {
                std::erase_if(c.folderModes, [&](const auto& f) { return f.first == to; });
            }
            continue;
        }
        if (owner == Owner::Game) continue;  // the old release's own
        // Already put there: the player's copy of a file the player may edit.
        if (taken && there.st_ino == st.st_ino && there.st_dev == st.st_dev) continue;
        if (taken) {
            // Without a record, a file at a path of the new release is taken for the old
            // release's copy (or in a repair, a damaged one): setting aside a link to every
            // replaced game file would keep the old game's bytes on disk for ever.
            if (owner == Owner::Unknown) continue;
            TRY(moveAside(c, child, st,
                          S_ISDIR(there.st_mode) ? "the new release puts a folder there"
                                                 : "the new release puts a file there"));
            continue;
        }
        if (setAllAside) {
            TRY(moveAside(c, child, st, nullptr));
            continue;
        }
        TRY(carryEntry(from, to, st));
        ++c.count.kept;
    }
    return {};
}

}  // namespace

Result<Carried> carryPlayerFiles(const std::string& installed, const std::string& fresh,
                                 const CarryOptions& options) {
    if (!isDirectory(installed)) return Carried{};
    Carry c{installed, fresh, options, {}, {}};
    TRY(walk(c, ""));
    // Deepest first, so a read-only folder is closed only after everything below it is in.
    for (auto it = c.folderModes.rbegin(); it != c.folderModes.rend(); ++it) {
        if (::chmod(it->first.c_str(), it->second) != 0) {
            return errnoError("chmod", it->first, errno);
        }
    }
    if (options.record == nullptr && !options.keepUnknown && c.count.moved > 0) {
        logf(
            "Nothing recorded which files the installed game's are: %s files and folders the new "
            "release does not have were moved to %s",
            groupedCount(c.count.moved).c_str(), options.movedDir.c_str());
    }
    return c.count;
}

EditedFile chooseForEdited(const std::string& installedSha, const std::string& shippedSha,
                           const std::string& newSha) {
    if (installedSha == newSha) return EditedFile::Install;
    if (!shippedSha.empty() && installedSha == shippedSha) return EditedFile::Install;
    if (!shippedSha.empty() && shippedSha == newSha) return EditedFile::Keep;
    return EditedFile::KeepAndNew;
}

Result<std::vector<PlayersCopy>> playersCopies(
    const std::string& dir, const std::vector<FileTarget>& targets, const InstalledRecord* record,
    bool repair, const std::function<Result<std::string>(const std::string& path)>& digestOf) {
    std::vector<PlayersCopy> out;
    for (size_t i = 0; i < targets.size(); ++i) {
        const FileTarget& t = targets[i];
        if (t.dir || !t.playerFile) continue;
        struct stat st;
        if (::lstat(joinPath(dir, t.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (repair) {
            out.push_back({i, false});
            continue;
        }
        const std::string have = TRY(digestOf(t.path));
        const std::string shipped = record ? record->shipped(t.path) : "";
        switch (chooseForEdited(have, shipped, t.sha256)) {
            case EditedFile::Install:
                break;
            case EditedFile::Keep:
                out.push_back({i, false});
                break;
            case EditedFile::KeepAndNew:
                out.push_back({i, true});
                break;
        }
    }
    return out;
}

Error keepPlayersCopies(const std::string& installed, const std::string& fresh,
                        const std::vector<FileTarget>& targets,
                        const std::vector<PlayersCopy>& copies) {
    for (const PlayersCopy& k : copies) {
        const std::string& rel = targets[k.target].path;
        const std::string mine = joinPath(installed, rel);
        const std::string theirs = joinPath(fresh, rel);
        struct stat st;
        if (::lstat(mine.c_str(), &st) != 0) return errnoError("lstat", mine, errno);
        if (k.addNew) {
            if (::rename(theirs.c_str(), (theirs + ".new").c_str()) != 0) {
                return errnoError("rename", theirs, errno);
            }
        } else if (::unlink(theirs.c_str()) != 0 && errno != ENOENT) {
            return errnoError("remove", theirs, errno);
        }
        TRY(carryEntry(mine, theirs, st));
        if (k.addNew) {
            logf("Kept your edited %s; this release's version is beside it as %s.new", rel.c_str(),
                 rel.c_str());
        }
    }
    return {};
}

}  // namespace ov
