#include "release/download_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/try.h"

namespace ov {

namespace {

constexpr const char* kPartSuffix = ".part";
constexpr const char* kRecordSuffix = ".part.json";
// Longest asset name kept as a part: file names have 255 bytes, the record adds its suffix.
constexpr size_t kMaxPartName = 200;
// Cap on the record read back; a real one is a few hundred bytes.
constexpr size_t kMaxRecordBytes = 4096;

// The record as saved, or an empty one when it is missing, too large or not of this shape.
PartRecord readRecord(const std::string& path) {
    PartRecord rec;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > off_t(kMaxRecordBytes))
        return rec;
    Result<std::string> text = readFile(path);
    if (!text) return rec;
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) return rec;
    auto digest = j.find("digest");
    auto size = j.find("size");
    auto validator = j.find("validator");
    if (digest == j.end() || !digest->is_string()) return rec;
    if (size == j.end() || !size->is_number_integer()) return rec;
    if (validator == j.end() || !validator->is_string()) return rec;
    rec.digest = digest->get<std::string>();
    rec.size = size->get<int64_t>();
    rec.validator = validator->get<std::string>();
    return rec;
}

}  // namespace

bool PartFile::usableName(const std::string& name) {
    if (name.empty() || name.size() > kMaxPartName || name[0] == '.') return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

PartFile::PartFile(std::string dir, const std::string& name)
    : dir_(std::move(dir)),
      path_(joinPath(dir_, name + kPartSuffix)),
      recordPath_(joinPath(dir_, name + kRecordSuffix)) {}

PartFile::~PartFile() = default;

Error PartFile::open(const std::string& digest) {
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        return errnoError("mkdir", dir_, errno);
    }
    if (!isDirectory(dir_)) return errorf("mkdir %s: not a folder", dir_.c_str());

    PartRecord rec = readRecord(recordPath_);
    const bool same = !rec.digest.empty() && rec.digest == digest;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (!same) flags |= O_TRUNC;
    fd_.reset(::open(path_.c_str(), flags, 0600));
    if (!fd_) return errnoError("open", path_, errno);
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return errnoError("stat", path_, errno);
    if (!S_ISREG(st.st_mode)) return errorf("open %s: not a regular file", path_.c_str());
    if (!same) {
        ::unlink(recordPath_.c_str());
        record_ = PartRecord{digest, -1, ""};
        resumed_ = 0;
        return {};
    }
    record_ = rec;
    resumed_ = int64_t(st.st_size);
    if (rec.size >= 0 && resumed_ > rec.size) return restart();
    return {};
}

Error PartFile::saveRecord(const PartRecord& rec) {
    nlohmann::json j = {{"digest", rec.digest}, {"size", rec.size}, {"validator", rec.validator}};
    TRY(writeFileAtomic(recordPath_, j.dump() + "\n", 0600));
    record_ = rec;
    return {};
}

Error PartFile::restart() {
    ::unlink(recordPath_.c_str());
    if (::ftruncate(fd_.get(), 0) != 0) return errnoError("truncate", path_, errno);
    record_.size = -1;
    record_.validator.clear();
    resumed_ = 0;
    return {};
}

void PartFile::discard() {
    fd_.reset();
    ::unlink(path_.c_str());
    ::unlink(recordPath_.c_str());
    ::rmdir(dir_.c_str());  // fails, as it should, while anything else is inside
}

}  // namespace ov
