/*
 * Wraps POSIX file calls for whole-file reads and writes and for work on folder trees. Reads and
 * writes loop over short results and retry after EINTR, and descriptors close themselves on early
 * returns. Most failures come back as an Error naming the path, while the simple queries and
 * readTrim fold failure into a plain false or empty answer. The tree functions recurse, and a
 * folder's contents are dealt with before the folder itself.
 */
#include "core/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/strings.h"
#include "core/try.h"
#include "core/unique_fd.h"

namespace ov {

Error readChunks(const std::string& path, const std::function<Error(const char*, size_t)>& fn) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errnoError("open", path, errno);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError("read", path, errno);
        // An empty file succeeds without fn being called.
        if (n == 0) return {};
        TRY(fn(buf, static_cast<size_t>(n)));
    }
}

Result<std::string> readFile(const std::string& path) {
    std::string out;
    TRY(readChunks(path, [&](const char* data, size_t n) {
        out.append(data, n);
        return Error();
    }));
    return out;
}

// A missing or unreadable file gives the same "" as a blank one; callers that must tell them apart
// need readFile.
std::string readTrim(const std::string& path) {
    Result<std::string> data = readFile(path);
    if (!data) return "";
    return trimSpace(*data);
}

Error writeAll(int fd, const void* data, size_t n, const std::string& path) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errnoError("write", path, errno);
        // write(2) never returns 0 for a non-empty buffer on a file or pipe; stop rather than spin.
        if (k == 0) return errnoError("write", path, EIO);
        // A short write is carried on from where it stopped: 4096 of 10000 bytes written leave
        // 5904 to go.
        p += k;
        n -= static_cast<size_t>(k);
    }
    return {};
}

Error writeAllAt(int fd, uint64_t offset, const void* data, size_t n, const std::string& path) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t k = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errnoError("write", path, errno);
        if (k == 0) return errnoError("write", path, EIO);
        p += k;
        n -= static_cast<size_t>(k);
        // pwrite leaves the descriptor's offset alone, so the position has to advance here along
        // with p.
        offset += static_cast<uint64_t>(k);
    }
    return {};
}

Error writeFile(const std::string& path, const std::string& data, mode_t mode) {
    // mode counts only when the file is created, and the umask narrows it; an existing file is
    // emptied and keeps its permissions.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return errnoError("open", path, errno);
    TRY(writeAll(fd.get(), data.data(), data.size(), path));
    // Closing can report a write error that came late, so its result is the function's.
    return fd.close(path);
}

Error writeFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
    std::random_device rd;
    // The temporary file sits beside the target, since rename cannot cross file systems.
    std::string tmp = path + ".tmp" + std::to_string(rd());
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) return errnoError("open", tmp, errno);
    // Set up only after O_EXCL has shown the file to be newly made here, so a name clash never
    // deletes someone else's file.
    ScopeExit removeTemp([&] { ::unlink(tmp.c_str()); });
    TRY(writeAll(fd.get(), data.data(), data.size(), tmp));
    // open applied the umask to mode; this sets the exact bits before the file appears under its
    // final name.
    if (::fchmod(fd.get(), mode) != 0) return errnoError("chmod", tmp, errno);
    TRY(fd.close(tmp));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return errnoError("rename", tmp, errno);
    // After the rename the temporary name is gone, so there is nothing left to unlink.
    removeTemp.dismiss();
    return {};
}

Error mkdirAll(const std::string& path, mode_t mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return errnoError("mkdir", path, ENOTDIR);
    }
    std::string parent = dirName(path);
    if (parent != path && parent != "." && parent != "/") {
        TRY(mkdirAll(parent, mode));
    }
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return errnoError("mkdir", path, errno);
    return {};
}

Error removeAll(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder is unlinked and the folder it
    // points to keeps its contents.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return errnoError("lstat", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder made read-only (by a player, or a game that protects its saves) would keep
        // its entries; it is being removed as a whole, so it is made writable first.
        if ((st.st_mode & 0700) != 0700) (void)::chmod(path.c_str(), (st.st_mode & 07777) | 0700);
        Error first;
        // If the folder cannot be opened, rmdir below still removes it when it is empty and
        // reports the error when it is not.
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                Error err = removeAll(path + "/" + name);
                // A failed entry does not stop the loop; the others are still removed.
                if (err && !first) first = err;
            }
            ::closedir(d);
        }
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return errnoError("remove", path, errno);
        return first;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoError("remove", path, errno);
    return {};
}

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

namespace {

// Whether dir is left empty.
Result<bool> removeEmptyBelow(const std::string& dir) {
    const std::vector<std::string> names = TRY(namesIn(dir));
    // Counts down as subfolders go: of two empty folders and one file, 1 is left, so dir is not
    // empty and its caller keeps it.
    size_t left = names.size();
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        // Links count as content, even those to folders, and are not followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (TRY(removeEmptyBelow(path)) && ::rmdir(path.c_str()) == 0) --left;
    }
    return left == 0;
}

}  // namespace

Error removeEmptyFolders(const std::string& dir) {
    // Removes only folders below dir; dir itself stays even if it ends up empty.
    TRY(removeEmptyBelow(dir));
    return {};
}

// stat follows links, so a link whose target is missing counts as absent.
bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> readRegularCapped(const std::string& path, size_t cap) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, before fstat can turn it
    // down.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st;
    // Checked on the open descriptor, so the file examined is the one read. The cap is inclusive:
    // with 100, a file of 100 bytes passes and one of 101 does not.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > cap)
        return std::nullopt;
    std::string text;
    text.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buf, size_t(n));
        if (text.size() > cap) return std::nullopt;  // grew while read
    }
}

}  // namespace ov
