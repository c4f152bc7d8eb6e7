#include "archive/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "archive/central_dir.h"
#include "core/fsutil.h"
#include "core/paths.h"
#include "core/strings.h"
#include "core/try.h"
#include "core/unique_fd.h"

namespace ov {

namespace {

// Maker systems in the high byte of an entry's version-made-by field.
constexpr zip_uint8_t kMadeByMSDOS = 0;
constexpr zip_uint8_t kMadeByUnix = 3;
constexpr zip_uint8_t kMadeByNTFS = 11;
constexpr zip_uint8_t kMadeByVFAT = 14;
constexpr zip_uint8_t kMadeByOSX = 19;

constexpr zip_uint32_t kMSDOSReadOnly = 0x01;
constexpr zip_uint32_t kMSDOSDirectory = 0x10;

struct EntryMode {
    bool dir = false;
    mode_t perm = 0;  // permission bits only
};

EntryMode entryMode(zip_uint8_t opsys, zip_uint32_t attr, const std::string& name) {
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

// The texts callers and logs see for libzip's failures, in the words the rest of the launcher
// uses for damaged archives.
Error zipError(zip_error_t* ze, const std::string& path) {
    switch (zip_error_code_zip(ze)) {
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
            return Error("zip: not a valid zip file");
        case ZIP_ER_CRC:
            return Error("zip: checksum error");
        case ZIP_ER_COMPNOTSUPP:
            return Error("zip: unsupported compression algorithm");
        case ZIP_ER_NOENT:
            return errnoError("open", path, ENOENT);
        default:
            break;
    }
    if (zip_error_system_type(ze) == ZIP_ET_SYS && zip_error_code_system(ze) != 0) {
        return errnoError("open", path, zip_error_code_system(ze));
    }
    return Error("zip: " + toLowerASCII(zip_error_strerror(ze)));
}

Error zipErrorFromCode(int code, const std::string& path) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error err = zipError(&ze, path);
    zip_error_fini(&ze);
    return err;
}

struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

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

// Copies the entry's data, holding it to its declared size: libzip checks the CRC at the end but
// not the length, so an entry could otherwise unpack to far more (or less) than it announced,
// and the free-space check before unpacking would mean nothing.
Error copyEntry(zip_file_t* zf, uint64_t declared, int fd, const std::string& dest,
                const std::string& archivePath, std::vector<char>& buf) {
    uint64_t done = 0;
    for (;;) {
        zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
        if (n < 0) return zipError(zip_file_get_error(zf), archivePath);
        if (n == 0) return done == declared ? Error() : Error("unexpected EOF");
        const uint64_t room = declared - done;
        const size_t keep =
            static_cast<uint64_t>(n) > room ? static_cast<size_t>(room) : static_cast<size_t>(n);
        TRY(writeAll(fd, buf.data(), keep, dest));
        if (keep < static_cast<size_t>(n)) return Error("zip: not a valid zip file");
        done += keep;
    }
}

Error extractFile(zip_t* za, zip_uint64_t index, const EntryMode& mode, const std::string& dest,
                  const std::string& archivePath, std::vector<char>& buf) {
    TRY(mkdirAll(dirName(dest), 0755));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) return zipError(zip_get_error(za), archivePath);
    // Only the two methods every zip tool writes: anything else is code we do not want to run
    // on downloaded bytes, even where this libzip could decode it.
    if (!(st.valid & ZIP_STAT_COMP_METHOD) || !(st.valid & ZIP_STAT_SIZE) ||
        (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
        return Error("zip: unsupported compression algorithm");
    }
    EntryPtr zf(zip_fopen_index(za, index, 0));
    if (!zf) return zipError(zip_get_error(za), archivePath);
    UniqueFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.perm));
    if (!fd) return errnoError("open", dest, errno);
    return copyEntry(zf.get(), st.size, fd.get(), dest, archivePath, buf);
}

// An open archive, and a descriptor of the same file for our own reads (libzip keeps its own
// and closes the one it is given).
struct OpenArchive {
    ArchivePtr za;
    UniqueFd fd;
};

Result<OpenArchive> openArchive(const std::string& archivePath) {
    OpenArchive a;
    // Opening the descriptor ourselves keeps the system's reason for a missing or unreadable
    // file, which libzip would reduce to a bare code.
    a.fd.reset(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!a.fd) return errnoError("open", archivePath, errno);
    UniqueFd given(::fcntl(a.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!given) return errnoError("open", archivePath, errno);
    int code = 0;
    a.za.reset(zip_fdopen(given.get(), 0, &code));
    if (!a.za) return zipErrorFromCode(code, archivePath);
    given.release();  // zip_fdopen takes the descriptor only on success
    return a;
}

}  // namespace

Result<uint64_t> unpackedSize(const std::string& archivePath) {
    OpenArchive opened = TRY(openArchive(archivePath));
    zip_t* za = opened.za.get();
    uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            return zipError(zip_get_error(za), archivePath);
        }
        if (!(st.valid & ZIP_STAT_SIZE)) continue;
        total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
    }
    return total;
}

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

Error unzip(const std::string& archivePath, const std::string& targetDir) {
    return unzipSelected(archivePath, targetDir, nullptr);
}

Error unzipSelected(const std::string& archivePath, const std::string& targetDir,
                    const std::function<bool(uint64_t index)>& want) {
    OpenArchive opened = TRY(openArchive(archivePath));
    ArchivePtr& za = opened.za;

    std::string base = TRY(absolutePath(targetDir));

    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    std::vector<bool> nulInName = TRY(namesWithNul(opened.fd.get(), static_cast<uint64_t>(count)));

    std::vector<char> buf(1 << 18);
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        if (want && !want(index)) continue;
        const char* rawName = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
        if (rawName == nullptr) return zipError(zip_get_error(za.get()), archivePath);

        // libzip shows a NUL as a blank; such a name is no path at all, so it is passed over.
        if (nulInName[index]) continue;
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attr) != 0) {
            return zipError(zip_get_error(za.get()), archivePath);
        }
        const EntryTarget target = entryTarget(rawName, opsys, attr);
        if (target.skip) continue;
        const std::string dest = joinPath(base, target.path);
        if (target.dir) {
            TRY(mkdirAll(dest, 0755));
            continue;
        }
        const EntryMode mode{false, target.perm};
        TRY(extractFile(za.get(), index, mode, dest, archivePath, buf));
    }
    return {};
}

}  // namespace ov
