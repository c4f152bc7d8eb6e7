#include "install/player_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/fsutil.h"
#include "core/new_file.h"
#include "core/paths.h"
#include "core/try.h"
#include "core/unique_fd.h"

namespace ov {

namespace {

constexpr const char* kVersionMarker = ".version";

struct Carry {
    const std::string& installed;
    const std::string& fresh;
    const HashCache* record;
    size_t files = 0;
    // Folders made here whose bits are set once their content is in: a read-only one could not
    // be filled afterwards.
    std::vector<std::pair<std::string, mode_t>> folderModes;
};

Result<std::vector<std::string>> namesIn(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return errnoError("open", dir, errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    return names;
}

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

Error walk(Carry& c, const std::string& rel) {
    const std::string here = rel.empty() ? c.installed : joinPath(c.installed, rel);
    for (const std::string& name : TRY(namesIn(here))) {
        if (rel.empty() && name == kVersionMarker) continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        const std::string from = joinPath(c.installed, child);
        const std::string to = joinPath(c.fresh, child);
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0) return errnoError("lstat", from, errno);
        struct stat there;
        const bool taken = ::lstat(to.c_str(), &there) == 0;
        if (S_ISDIR(st.st_mode)) {
            if (taken && !S_ISDIR(there.st_mode)) continue;  // the release has a file there
            if (taken) {
                TRY(walk(c, child));
                continue;
            }
            if (::mkdir(to.c_str(), 0700) != 0) return errnoError("mkdir", to, errno);
            c.folderModes.emplace_back(to, st.st_mode & 07777);
            const size_t before = c.files;
            TRY(walk(c, child));
            // A folder the old release had, and nothing of the player's in it, goes with it.
            if (c.files == before && c.record && c.record->hasUnder(child) &&
                ::rmdir(to.c_str()) == 0) {
                std::erase_if(c.folderModes, [&](const auto& f) { return f.first == to; });
            }
            continue;
        }
        if (c.record && c.record->has(child)) continue;  // the old release's own
        if (taken) continue;                             // the new release's own
        TRY(carryEntry(from, to, st));
        ++c.files;
    }
    return {};
}

}  // namespace

Result<size_t> carryPlayerFiles(const std::string& installed, const std::string& fresh,
                                const HashCache* record) {
    if (!isDirectory(installed)) return size_t(0);
    Carry c{installed, fresh, record};
    TRY(walk(c, ""));
    // Deepest first, so a read-only folder is closed only after everything below it is in.
    for (auto it = c.folderModes.rbegin(); it != c.folderModes.rend(); ++it) {
        if (::chmod(it->first.c_str(), it->second) != 0) {
            return errnoError("chmod", it->first, errno);
        }
    }
    return c.files;
}

}  // namespace ov
