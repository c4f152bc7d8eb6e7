#include "archive/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "core/try.h"
#include "core/unique_fd.h"

namespace ov {

namespace {

// Maker systems in the high byte of an entry's version-made-by field.
constexpr uint8_t kMadeByMSDOS = 0;
constexpr uint8_t kMadeByUnix = 3;
constexpr uint8_t kMadeByNTFS = 11;
constexpr uint8_t kMadeByVFAT = 14;
constexpr uint8_t kMadeByOSX = 19;

constexpr uint32_t kMSDOSReadOnly = 0x01;
constexpr uint32_t kMSDOSDirectory = 0x10;

struct EntryMode {
    bool dir = false;
    mode_t perm = 0;  // permission bits only
};

EntryMode entryMode(uint8_t opsys, uint32_t attr, const std::string& name) {
    EntryMode m;
    switch (opsys) {
        case kMadeByUnix:
        case kMadeByOSX: {
            mode_t unixMode = static_cast<mode_t>(attr >> 16);
            m.dir = S_ISDIR(unixMode);
            // Set-user-id, set-group-id and sticky bits from a downloaded archive are dropped:
            // a launcher run with raised rights must not create set-user-id files.
            m.perm = unixMode & 0777;
            break;
        }
        case kMadeByMSDOS:
        case kMadeByNTFS:
        case kMadeByVFAT:
            if (attr & kMSDOSDirectory) {
                m.dir = true;
                m.perm = 0777;
            } else {
                m.perm = 0666;
            }
            if (attr & kMSDOSReadOnly) m.perm &= ~mode_t(0222);
            break;
        default:
            break;
    }
    if (!name.empty() && name.back() == '/') m.dir = true;
    return m;
}

Result<std::string> absolutePath(const std::string& p) {
    if (!p.empty() && p[0] == '/') return cleanPath(p);
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return errnoError("getwd", "", errno);
        buf.resize(buf.size() * 2);
    }
    return joinPath(buf.data(), p);
}

bool passedOver(const std::string& cleaned) {
    return cleaned == "." || hasPrefix(cleaned, "..") || contains(cleaned, ":");
}

Result<UnpackedFile> extractFile(int archiveFd, const ZipDirEntry& e, ByteRange span,
                                 const EntryTarget& target, const std::string& dest, bool hash) {
    const uint64_t dataAt = TRY(entryDataOffset(archiveFd, e, span));
    TRY(mkdirAll(dirName(dest), 0755));
    // Created anew or not at all: an existing name, perhaps a hard link to an installed file or
    // a link pointing elsewhere, is never written through.
    UniqueFd fd(
        ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, target.perm));
    if (!fd) return errnoError("open", dest, errno);
    Sha256 sha;
    UnpackedFile out{target.path, e.size, ""};
    TRY(readEntryData(archiveFd, e, dataAt, [&](const char* data, size_t n) -> Error {
        if (hash) TRY(sha.update(data, n));
        return writeAll(fd.get(), data, n, dest);
    }));
    if (hash) {
        SHA256Digest d = TRY(sha.finish());
        out.sha256 = hexDigest(d);
    }
    return out;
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
    UniqueFd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errnoError("open", archivePath, errno);
    return fd;
}

Error refuseCollisions(const std::vector<EntryTarget>& targets) {
    std::vector<UnpackPath> paths;
    for (const EntryTarget& t : targets) {
        if (!t.skip) paths.push_back({t.path, t.dir});
    }
    if (std::string clash = firstCollision(paths); !clash.empty()) {
        return errorf("zip: two entries unpack to %s", clash.c_str());
    }
    return {};
}

}  // namespace

EntryTarget entryTarget(const std::string& rawName, uint8_t madeBySystem, uint32_t externalAttrs) {
    EntryTarget t;
    const std::string cleaned = cleanPath(rawName);
    if (rawName.find('\0') != std::string::npos || passedOver(cleaned)) {
        t.skip = true;
        return t;
    }
    // Joined to the target and cleaned again, an absolute name lands inside the target.
    t.path = cleanPath("/" + cleaned).substr(1);
    const EntryMode mode = entryMode(madeBySystem, externalAttrs, rawName);
    t.dir = mode.dir;
    t.perm = mode.perm;
    return t;
}

std::string pathKey(std::string_view path, bool ignoreCase) {
    // Case is folded for ASCII letters only; other scripts keep their case here.
    return ignoreCase ? toLowerASCII(path) : std::string(path);
}

std::string firstCollision(const std::vector<UnpackPath>& paths, bool ignoreCase) {
    std::map<std::string, bool> claimed;  // key -> is a folder
    auto claim = [&](const std::string& path, bool dir) -> bool {
        auto [it, fresh] = claimed.emplace(pathKey(path, ignoreCase), dir);
        return fresh || (dir && it->second);  // folders may be named any number of times
    };
    for (const UnpackPath& p : paths) {
        if (p.path.empty()) continue;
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
    TRY(refuseCollisions(targets));
    const std::string base = TRY(absolutePath(targetDir));
    for (size_t i = 0; i < index.entries.size(); ++i) {
        if (want && !want(i)) continue;
        const EntryTarget& t = targets[i];
        if (t.skip) continue;
        const std::string dest = joinPath(base, t.path);
        if (t.dir) {
            TRY(mkdirAll(dest, 0755));
            continue;
        }
        UnpackedFile f =
            TRY(extractFile(fd, index.entries[i], index.spans[i], t, dest, written != nullptr));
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
    return zip;
}

Error extractEntry(const OpenZip& zip, size_t i, const std::string& dest, mode_t perm) {
    EntryTarget t = zip.targets.at(i);
    t.perm = perm;
    TRY(extractFile(zip.fd.get(), zip.index.entries[i], zip.index.spans[i], t, dest, false));
    return {};
}

Result<uint64_t> unpackedSize(const std::string& archivePath) {
    UniqueFd fd = TRY(openArchive(archivePath));
    const ZipIndex index = TRY(readZipIndex(fd.get()));
    uint64_t total = 0;
    for (const ZipDirEntry& e : index.entries) {
        const EntryTarget t = entryTarget(e.name, e.madeBySystem, e.externalAttrs);
        if (t.skip || t.dir) continue;
        total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
    }
    return total;
}

}  // namespace ov
