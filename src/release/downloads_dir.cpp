#include "release/downloads_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/human_bytes.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"

namespace ov {

namespace {

// Opens path as a folder without following a link in its last element.
int openFolder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes a symbolic link standing where the folder belongs. True when one was removed.
bool removeLinkInPlace(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    if (::unlink(path.c_str()) != 0) return false;
    logf(
        "%s was a symbolic link, not a folder: removed it, so that no download is written "
        "through it",
        path.c_str());
    return true;
}

// Opens the folder at path when it is a real one, taking a link out of the way first. A missing
// folder is made when create is set; otherwise it is reported as ENOENT.
Result<UniqueFd> openReal(const std::string& path, bool create) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return errnoError("mkdir", path, errno);
        }
        UniqueFd fd(openFolder(path));
        if (fd) return fd;
        const int err = errno;
        // ELOOP: a link as the last element (ENOTDIR on some systems when it points at a file).
        if ((err == ELOOP || err == ENOTDIR) && removeLinkInPlace(path)) continue;
        if (err == ENOTDIR) return errorf("%s is not a folder", path.c_str());
        return errnoError("open", path, err);
    }
    return errorf("%s keeps turning into a symbolic link", path.c_str());
}

}  // namespace

Result<DownloadsDir> DownloadsDir::open(const std::string& path) {
    Result<UniqueFd> fd = openReal(path, true);
    if (!fd) return fd.error();
    return DownloadsDir(std::move(*fd), path);
}

std::string DownloadsDir::pathOf(const std::string& name) const { return joinPath(path_, name); }

void DownloadsDir::removeIfEmpty() const {
    // rmdir fails, as it should, while anything is inside, and on a link swapped in meanwhile.
    ::rmdir(path_.c_str());
}

bool isTemporaryDownloadName(const std::string& name) {
    if (hasSuffix(name, ".part") || hasSuffix(name, ".part.json")) return false;
    // Record drafts of earlier launchers were written as "<record>.tmp<digits>".
    if (name.find(".part.json.tmp") != std::string::npos) return true;
    return hasPrefix(name, kTempDownloadPrefix);
}

void removeLeftoverDownloads(const std::string& root) {
    const std::string path = joinPath(root, kResumeFolderName);
    Result<UniqueFd> fd = openReal(path, false);
    if (!fd) {
        if (fd.error().kind() != ErrorKind::NotFound) {
            logf("Could not look for leftover downloads: %s", fd.error().message().c_str());
        }
        return;
    }
    // readdir gets a descriptor of its own, so the one used for removing stays ours.
    DIR* dir = ::fdopendir(::dup(fd->get()));
    if (dir == nullptr) {
        logf("Could not look for leftover downloads: %s",
             errnoError("read", path, errno).message().c_str());
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && isTemporaryDownloadName(name)) names.push_back(name);
    }
    ::closedir(dir);

    int removed = 0;
    uint64_t bytes = 0;
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) continue;
        if (::unlinkat(fd->get(), name.c_str(), 0) != 0) {
            logf("Could not remove a leftover download: %s",
                 errnoError("remove", joinPath(path, name), errno).message().c_str());
            continue;
        }
        ++removed;
        if (S_ISREG(st.st_mode)) bytes += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    if (removed > 0) {
        logf("Removed %d temporary download file%s an earlier run left in %s (%s)", removed,
             removed == 1 ? "" : "s", path.c_str(), decimalSize(bytes).c_str());
    }
    ::rmdir(path.c_str());  // only when empty; parts keep it
}

}  // namespace ov
