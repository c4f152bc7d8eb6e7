/*
 * Turns a zip's central directory into files below a target folder. Names and attributes first
 * become targets, which are checked for clashes and searched for repeated names; after that the
 * wanted entries are streamed one by one into new files. Entries, spans, targets and repeats are
 * parallel lists, so one directory index must be used for all of them. The single-entry path does
 * the same checks when it opens the archive and stores their outcome in the skip flags. The size
 * estimate applies the same skip and repeat rules, but not the clash check.
 */
#include "archive/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "archive/zip_format.h"
#include "core/fsutil.h"
#include "core/new_file.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/try.h"
#include "core/unique_fd.h"

namespace ov {

namespace {

struct EntryMode {
    bool dir = false;
    mode_t perm = 0;  // permission bits only
};

EntryMode entryMode(uint8_t opsys, uint32_t attr, const std::string& name) {
    EntryMode m;
    switch (opsys) {
        case kZipMadeByUnix:
        case kZipMadeByOSX: {
            // The high half of the attributes is a Unix mode: 0x81A40000 gives 0100644, a regular
            // file with bits 0644.
            mode_t unixMode = static_cast<mode_t>(attr >> 16);
            m.dir = S_ISDIR(unixMode);
            // Set-user-id, set-group-id and sticky bits from a downloaded archive are dropped:
            // a launcher run with raised rights must not create set-user-id files.
            m.perm = unixMode & 0777;
            break;
        }
        case kZipMadeByMSDOS:
        case kZipMadeByNTFS:
        case kZipMadeByVFAT:
            if (attr & kZipDosFolder) {
                m.dir = true;
                m.perm = 0777;
            } else {
                m.perm = 0666;
            }
            // Applies to both cases above: a read-only folder gets 0555, a read-only file 0444.
            if (attr & kZipDosReadOnly) m.perm &= ~mode_t(0222);
            break;
        // Other makers' attributes are not interpreted: perm stays 0, and just the trailing slash
        // below can mark a folder.
        default:
            break;
    }
    if (!name.empty() && name.back() == '/') m.dir = true;
    return m;
}

Result<std::string> absolutePath(const std::string& p) {
    if (!p.empty() && p[0] == '/') return cleanPath(p);
    std::vector<char> buf(4096);
    // ERANGE means the buffer was too short for the path, so it is doubled and tried again; other
    // errors end the search.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return errnoError("getwd", "", errno);
        buf.resize(buf.size() * 2);
    }
    return joinPath(buf.data(), p);
}

bool passedOver(const std::string& cleaned) {
    return cleaned == "." || hasPrefix(cleaned, "..") || contains(cleaned, ":");
}

// Writes entry e as the new file dest with permission bits perm.
Result<UnpackedFile> extractFile(int archiveFd, const ZipDirEntry& e, ByteRange span,
                                 const std::string& path, const std::string& dest, mode_t perm,
                                 bool hash) {
    // The sink below writes through out, which is empty until the emplace further down, so no data
    // may flow before readEntry. Opening the entry first also means that a failure there returns
    // before a folder or file has been made.
    std::optional<NewFile> out;
    EntryStream entry = TRY(openEntry(
        archiveFd, e, span, [&](const char* data, size_t n) { return out->write(data, n); }));
    TRY(mkdirAll(dirName(dest), 0755));
    out.emplace(TRY(NewFile::create(dest, {.hash = hash})));
    TRY(readEntry(archiveFd, entry));
    return UnpackedFile{path, e.size, TRY(out->finish(perm))};
}

std::vector<EntryTarget> targetsOf(const ZipIndex& index) {
    std::vector<EntryTarget> targets;
    targets.reserve(index.entries.size());
    for (const ZipDirEntry& e : index.entries) {
        targets.push_back(entryTarget(e.name, e.madeBySystem, e.externalAttrs));
    }
    return targets;
}

Result<UniqueFd> openArchive(const std::string& archivePath) {
    // Close-on-exec keeps the descriptor out of programs started while the archive is open.
    UniqueFd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errnoError("open", archivePath, errno);
    return fd;
}

Error refuseCollisions(const std::vector<EntryTarget>& targets) {
    std::vector<UnpackPath> paths;
    for (const EntryTarget& t : targets) {
        if (!t.skip) paths.push_back({t.path, t.dir});
    }
    // Passing true lets the same spelling of a file come twice, since repeatsOf settles which
    // entry wins. Files "a" and "a/b" still clash.
    if (std::string clash = firstCollision(paths, kNamesIgnoreCase, true); !clash.empty()) {
        return errorf("zip: two entries unpack to %s", clash.c_str());
    }
    return {};
}

// A file named by several entries gets the content of the last of them and the permission bits
// of the first, as if each had been written over the one before; only the last one is written.
struct Repeats {
    std::vector<bool> superseded;  // by a later entry of the same name
    std::vector<mode_t> perm;      // what each written file gets
};
// With "a" as entry 0 (0644) and again as entry 2 (0600), entry 0 is superseded and entry 2 is
// written with 0644.
Repeats repeatsOf(const std::vector<EntryTarget>& targets) {
    Repeats r{std::vector<bool>(targets.size(), false), {}};
    std::map<std::string, size_t> first, last;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].skip || targets[i].dir) continue;
        // emplace leaves an existing key alone, so this keeps the first index, while the
        // assignment below moves on to the last.
        first.emplace(targets[i].path, i);
        last[targets[i].path] = i;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        const EntryTarget& t = targets[i];
        // Pushed for skipped entries and folders too, so that perm stays aligned with the
        // directory.
        r.perm.push_back(t.perm);
        if (t.skip || t.dir) continue;
        r.superseded[i] = last[t.path] != i;
        r.perm[i] = targets[first[t.path]].perm;
    }
    return r;
}

}  // namespace

EntryTarget entryTarget(const std::string& rawName, uint8_t madeBySystem, uint32_t externalAttrs) {
    EntryTarget t;
    const std::string cleaned = cleanPath(rawName);
    // A NUL would end the name early in system calls that take C strings. The path stays empty
    // here, so callers must look at skip first.
    if (rawName.find('\0') != std::string::npos || passedOver(cleaned)) {
        t.skip = true;
        return t;
    }
    // Joined to the target and cleaned again, an absolute name lands inside the target.
    t.path = cleanPath("/" + cleaned).substr(1);
    // Takes the raw name because entryMode looks for a slash at its end.
    const EntryMode mode = entryMode(madeBySystem, externalAttrs, rawName);
    t.dir = mode.dir;
    t.perm = mode.perm;
    return t;
}

std::string pathKey(std::string_view path, bool ignoreCase) {
    // Case is folded for ASCII letters only; other scripts keep their case here.
    return ignoreCase ? toLowerASCII(path) : std::string(path);
}

std::string firstCollision(const std::vector<UnpackPath>& paths, bool ignoreCase,
                           bool sameFileTwice) {
    struct Claim {
        bool dir = false;
        std::string path;
    };
    std::map<std::string, Claim> claimed;  // by key
    auto claim = [&](const std::string& path, bool dir) -> bool {
        // The first claim on a key stays, with its spelling, and later ones are compared with it.
        auto [it, fresh] = claimed.emplace(pathKey(path, ignoreCase), Claim{dir, path});
        // Folders may be named any number of times.
        if (fresh || (dir && it->second.dir)) return true;
        // Two files may share a key only when spelled alike: "Data" and "data" clash if case is
        // ignored.
        return sameFileTwice && !dir && !it->second.dir && it->second.path == path;
    };
    for (const UnpackPath& p : paths) {
        if (p.path.empty()) continue;
        // Claims each parent as a folder before the path itself: "a/b/c" claims "a", then "a/b". A
        // file "a" is thus caught whether it comes before or after "a/b/c".
        for (size_t slash = p.path.find('/'); slash != std::string::npos;
             slash = p.path.find('/', slash + 1)) {
            if (!claim(p.path.substr(0, slash), true)) return p.path.substr(0, slash);
        }
        if (!claim(p.path, p.dir)) return p.path;
    }
    return "";
}

Error unpackEntries(int fd, const ZipIndex& index, const std::string& targetDir,
                    const std::function<bool(uint64_t index)>& want,
                    std::vector<UnpackedFile>* written) {
    const std::vector<EntryTarget> targets = targetsOf(index);
    // Checks the whole directory, including entries that want would turn down.
    TRY(refuseCollisions(targets));
    const Repeats repeats = repeatsOf(targets);
    const std::string base = TRY(absolutePath(targetDir));
    const mode_t mask = currentUmask();
    for (size_t i = 0; i < index.entries.size(); ++i) {
        if (want && !want(i)) continue;
        const EntryTarget& t = targets[i];
        // Repeats are also judged over the whole directory: if want picks just an earlier entry of
        // a repeated name, nothing is written for that name.
        if (t.skip || repeats.superseded[i]) continue;
        const std::string dest = joinPath(base, t.path);
        if (t.dir) {
            // Folders get 0755 here, not their entry's own bits.
            TRY(mkdirAll(dest, 0755));
            continue;
        }
        // The mask is taken off here, so 0666 under a mask of 022 becomes 0644. Hashing is asked
        // for only when the caller wants the list.
        UnpackedFile f = TRY(extractFile(fd, index.entries[i], index.spans[i], t.path, dest,
                                         repeats.perm[i] & ~mask, written != nullptr));
        if (written) written->push_back(std::move(f));
    }
    return {};
}

Error unzip(const std::string& archivePath, const std::string& targetDir,
            std::vector<UnpackedFile>* written) {
    UniqueFd fd = TRY(openArchive(archivePath));
    const ZipIndex index = TRY(readZipIndex(fd.get()));
    return unpackEntries(fd.get(), index, targetDir, nullptr, written);
}

Result<OpenZip> openZip(const std::string& archivePath) {
    OpenZip zip;
    zip.fd = TRY(openArchive(archivePath));
    zip.index = TRY(readZipIndex(zip.fd.get()));
    zip.targets = targetsOf(zip.index);
    TRY(refuseCollisions(zip.targets));
    // Of a name given more than once, only the last entry is the file unpacking would leave.
    const Repeats repeats = repeatsOf(zip.targets);
    for (size_t i = 0; i < zip.targets.size(); ++i) {
        // Folds repeats into skip, so callers need one test. The perm left in a target is its own
        // entry's, not the first one's.
        if (repeats.superseded[i]) zip.targets[i].skip = true;
    }
    return zip;
}

// Does not look at skip or dir; the caller picks a suitable entry.
Error extractEntry(const OpenZip& zip, size_t i, const std::string& dest, mode_t perm) {
    TRY(extractFile(zip.fd.get(), zip.index.entries[i], zip.index.spans[i], zip.targets.at(i).path,
                    dest, perm, false));
    return {};
}

Result<uint64_t> unpackedSize(const std::string& archivePath) {
    UniqueFd fd = TRY(openArchive(archivePath));
    const ZipIndex index = TRY(readZipIndex(fd.get()));
    const std::vector<EntryTarget> targets = targetsOf(index);
    const Repeats repeats = repeatsOf(targets);
    uint64_t total = 0;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].skip || targets[i].dir || repeats.superseded[i]) continue;
        const uint64_t size = index.entries[i].size;
        // Comparing with the room left avoids wrapping: at UINT64_MAX - 5, a size of 10 gives
        // UINT64_MAX, where the total then stays.
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    return total;
}

}  // namespace ov
