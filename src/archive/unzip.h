// Zip extraction for downloaded archives. Archives come from the network and are untrusted:
// every entry name is checked, and entries that would land outside the target are passed over.
// Entries are read by our own reading of the central directory (zip_reader.h), and every file
// is written by core/new_file.h: nothing that already exists in the target is ever opened for
// writing, so a hard link there to an installed file cannot be written through.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_reader.h"
#include "core/error.h"
#include "core/unique_fd.h"

namespace ov {

// What unpacking makes of one entry, from its raw name and the maker system (high byte of
// version-made-by) and external attributes of its central-directory record.
struct EntryTarget {
    bool skip = false;  // passed over: the name would leave the target folder, or holds a NUL
    std::string path;   // cleaned, relative to the target folder ("" is the folder itself)
    bool dir = false;
    mode_t perm = 0;  // creation mode of a file, before the file-creation mask
};
EntryTarget entryTarget(const std::string& rawName, uint8_t madeBySystem, uint32_t externalAttrs);

// Whether the file system the build is for tells names apart only by more than case: macOS's
// does not by default, so there "Data/a" and "data/A" are one file.
#ifdef __APPLE__
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

// The form of a relative path under which two paths name the same file.
std::string pathKey(std::string_view path, bool ignoreCase = kNamesIgnoreCase);

struct UnpackPath {
    std::string path;  // relative, cleaned
    bool dir = false;
};
// The first path that two entries would both claim: a file where another entry needs a folder,
// two spellings of one file (where the file system ignores case), or, unless sameFileTwice, the
// same file twice. "" when there is none.
std::string firstCollision(const std::vector<UnpackPath>& paths, bool ignoreCase = kNamesIgnoreCase,
                           bool sameFileTwice = false);

// A file that unpacking wrote, with the SHA-256 of the bytes written.
struct UnpackedFile {
    std::string path;  // relative to the target folder
    uint64_t size = 0;
    std::string sha256;
};

// Unpacks the archive at archivePath into targetDir, which must not hold any of the archive's
// files yet. Files get their entry's permission bits less the file-creation mask. A file named by
// several entries is written once, with the last one's content and the first one's permission
// bits. An archive in which entries would claim one path in other ways (a file where a folder
// goes, names differing only in case where the file system ignores case) is refused before
// anything is written ("zip: two entries unpack to <path>"). Returns the first failure; entries
// written before it stay. With written, the files written are listed there, once each.
Error unzip(const std::string& archivePath, const std::string& targetDir,
            std::vector<UnpackedFile>* written = nullptr);

// As unzip, from the archive open at fd whose checked directory is index, and only the entries
// (by index in the directory) for which want is true; want may be empty for all.
Error unpackEntries(int fd, const ZipIndex& index, const std::string& targetDir,
                    const std::function<bool(uint64_t index)>& want,
                    std::vector<UnpackedFile>* written = nullptr);

// An archive open for taking single entries out: its checked directory and what unpacking
// makes of each entry. An archive whose entries claim one path is refused as unzip refuses it.
struct OpenZip {
    UniqueFd fd;
    ZipIndex index;
    std::vector<EntryTarget> targets;  // one per entry of index, in order
};
Result<OpenZip> openZip(const std::string& archivePath);

// Writes entry i (a file) of zip to the new file dest, with exactly the permission bits perm
// (not the entry's), whatever the entry's name; dest must not exist yet.
Error extractEntry(const OpenZip& zip, size_t i, const std::string& dest, mode_t perm);

// What unzip adds to the disk: the sum of the declared sizes of the files it writes
// (saturating). Entries passed over and folders add nothing.
Result<uint64_t> unpackedSize(const std::string& archivePath);

}  // namespace ov
