// Small read-only looks at files and folders for tests that check what a run left behind.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/fsutil.h"

namespace ov::testing {

// Permission bits of path, or -1 when it cannot be examined.
inline int fileMode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Size of the file at path in bytes, or -1 when it cannot be examined.
inline long long fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The inode of path itself (a link is not followed), or 0 when it cannot be examined: shows that a
// file or folder was moved rather than copied.
inline ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline std::string readOr(const std::string& path, const std::string& fallback = "<missing>") {
    Result<std::string> r = readFile(path);
    return r ? *r : fallback;
}

// Waits (bounded, about five seconds) for a file that another process writes to hold
// mustContain; returns its content, or "" when it never did.
inline std::string waitForFile(const std::string& path, const std::string& mustContain = "\n") {
    for (int i = 0; i < 500; ++i) {
        Result<std::string> r = readFile(path);
        if (r && r->find(mustContain) != std::string::npos) return *r;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// Names of the entries of a folder in byte order, hidden ones included; empty when unreadable.
inline std::vector<std::string> listFolder(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ov::testing
