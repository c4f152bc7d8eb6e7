// Small file helpers shared by every subsystem. Errors read "op path: reason".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ov {

// Writes all n bytes to fd, resuming after interruptions and short writes; a failure reads
// "write <path>: reason".
Error writeAll(int fd, const void* data, size_t n, const std::string& path);
// The same at a file offset (pwrite), leaving the descriptor's own offset alone.
Error writeAllAt(int fd, uint64_t offset, const void* data, size_t n, const std::string& path);

Result<std::string> readFile(const std::string& path);
// The whole file trimmed of surrounding white space; "" when it cannot be read.
std::string readTrim(const std::string& path);
// At most cap bytes of the regular file at path, for files a player could have replaced: nothing
// when it is missing, a link, not a regular file, larger than cap or unreadable. A FIFO put in
// its place does not hold the caller up.
std::optional<std::string> readRegularCapped(const std::string& path, size_t cap);
// Reads the file in pieces of at most 64 KiB and hands each to fn; stops at fn's first error.
Error readChunks(const std::string& path, const std::function<Error(const char*, size_t)>& fn);
// Creates (with mode, under the file-creation mask) or truncates path and writes data.
Error writeFile(const std::string& path, const std::string& data, mode_t mode);
// Writes to a fresh name beside path and renames it into place, so readers never see a
// partial file; the temporary is removed on failure.
Error writeFileAtomic(const std::string& path, const std::string& data, mode_t mode);
// Creates path and any missing parents.
Error mkdirAll(const std::string& path, mode_t mode);
// Removes path and everything below it without following links; a missing path is no error.
// Folders without write permission for their owner are made writable on the way.
Error removeAll(const std::string& path);
// The names in the folder dir, without "." and "..", in no particular order.
Result<std::vector<std::string>> namesIn(const std::string& dir);
// Removes every folder below dir that holds nothing but such folders, links not followed; dir
// itself stays.
Error removeEmptyFolders(const std::string& dir);
bool pathExists(const std::string& path);   // follows links
bool isDirectory(const std::string& path);  // follows links

}  // namespace ov
