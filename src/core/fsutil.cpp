#include "core/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/paths.h"

namespace ov {

Error readChunks(const std::string& path, const std::function<Error(const char*, size_t)>& fn) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoError("open", path, errno);
    Error err;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errnoError("read", path, errno);
            break;
        }
        if (n == 0) break;
        if ((err = fn(buf, static_cast<size_t>(n)))) break;
    }
    ::close(fd);
    return err;
}

Result<std::string> readFile(const std::string& path) {
    std::string out;
    Error err = readChunks(path, [&](const char* data, size_t n) {
        out.append(data, n);
        return Error();
    });
    if (err) return err;
    return out;
}

namespace {

Error writeFd(int fd, const std::string& path, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError("write", path, errno);
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

Error writeFile(const std::string& path, const std::string& data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return errnoError("open", path, errno);
    Error err = writeFd(fd, path, data);
    if (::close(fd) != 0 && !err) err = errnoError("close", path, errno);
    return err;
}

Error writeFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
    std::random_device rd;
    std::string tmp = path + ".tmp" + std::to_string(rd());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errnoError("open", tmp, errno);
    Error err = writeFd(fd, tmp, data);
    if (!err && ::fchmod(fd, mode) != 0) err = errnoError("chmod", tmp, errno);
    if (::close(fd) != 0 && !err) err = errnoError("close", tmp, errno);
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errnoError("rename", tmp, errno);
    if (err) ::unlink(tmp.c_str());
    return err;
}

Error mkdirAll(const std::string& path, mode_t mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return errnoError("mkdir", path, ENOTDIR);
    }
    std::string parent = dirName(path);
    if (parent != path && parent != "." && parent != "/") {
        if (Error e = mkdirAll(parent, mode)) return e;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errnoError("mkdir", path, errno);
    return {};
}

Error removeAll(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return errnoError("lstat", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        Error first;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                Error err = removeAll(path + "/" + name);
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

bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ov
