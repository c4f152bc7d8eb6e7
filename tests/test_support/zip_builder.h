// Builds small zip archives for tests with libzip, with control over each entry's maker system,
// external attributes and compression; plus a byte patcher for making damaged archives.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/fsutil.h"

namespace ov::testing {

inline constexpr uint8_t kMadeByMSDOS = 0;
inline constexpr uint8_t kMadeByUnix = 3;
inline constexpr uint8_t kMadeByOSX = 19;

struct ZipEntry {
    std::string name;
    std::string data;
    uint8_t madeBy = kMadeByUnix;
    uint32_t mode = S_IFREG | 0644;  // Unix mode for Unix and OS X entries, else raw attributes
    bool store = false;              // stored instead of deflated
};

// Unix entry helpers for the common cases.
inline ZipEntry unixFile(std::string name, std::string data, uint32_t perm = 0644) {
    return ZipEntry{std::move(name), std::move(data), kMadeByUnix, S_IFREG | perm, false};
}
inline ZipEntry unixDir(std::string name, uint32_t perm = 0755) {
    return ZipEntry{std::move(name), "", kMadeByUnix, S_IFDIR | perm, true};
}

// Writes the entries, in order, to a new archive at path. Returns an empty string on success,
// otherwise libzip's message.
inline std::string buildZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (za == nullptr) return "zip_open failed: " + std::to_string(code);
    auto fail = [&](const char* what) {
        std::string msg = std::string(what) + ": " + zip_strerror(za);
        zip_discard(za);
        return msg;
    };
    for (const ZipEntry& e : entries) {
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        if (src == nullptr) return fail("zip_source_buffer");
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
        if (idx < 0) {
            zip_source_free(src);
            return fail("zip_file_add");
        }
        const bool unixLike = e.madeBy == kMadeByUnix || e.madeBy == kMadeByOSX;
        const uint32_t attr = unixLike ? (e.mode << 16) : e.mode;
        if (zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, e.madeBy, attr) != 0) {
            return fail("zip_file_set_external_attributes");
        }
        if (zip_set_file_compression(za, zip_uint64_t(idx), e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     0) != 0) {
            return fail("zip_set_file_compression");
        }
    }
    if (zip_close(za) != 0) return fail("zip_close");
    return "";
}

// Replaces every occurrence of from with to (same length) in the file; returns how many.
inline int patchBytes(const std::string& path, const std::string& from, const std::string& to) {
    Result<std::string> data = readFile(path);
    if (!data || from.size() != to.size() || from.empty()) return -1;
    int n = 0;
    for (size_t at = data->find(from); at != std::string::npos;
         at = data->find(from, at + to.size())) {
        data->replace(at, to.size(), to);
        ++n;
    }
    if (writeFile(path, *data, 0644)) return -1;
    return n;
}

}  // namespace ov::testing
