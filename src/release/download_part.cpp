#include "release/download_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/fsutil.h"
#include "core/paths.h"
#include "core/temp_file.h"
#include "core/try.h"

namespace ov {

namespace {

constexpr const char* kPartSuffix = ".part";
constexpr const char* kRecordSuffix = ".part.json";
// Longest asset name kept as a part: file names have 255 bytes, the record adds its suffix.
constexpr size_t kMaxPartName = 200;
// Cap on the record read back; a real one is a few hundred bytes.
constexpr size_t kMaxRecordBytes = 4096;

// Whether the slices follow each other from byte 0 to size, each with a count of bytes on disk
// that fits in it.
bool rangesCover(const std::vector<RangeProgress>& ranges, int64_t size) {
    int64_t at = 0;
    for (const RangeProgress& r : ranges) {
        if (r.start != at || r.end <= r.start || r.have < 0 || r.have > r.end - r.start) {
            return false;
        }
        at = r.end;
    }
    return at == size;
}

// The record as saved, or an empty one when it is missing, too large or not of this shape.
PartRecord readRecord(int dirFd, const std::string& name) {
    PartRecord rec;
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return rec;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(kMaxRecordBytes))
        return rec;
    std::string text(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    text.resize(got);
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return rec;
    auto digest = j.find("digest");
    auto size = j.find("size");
    auto validator = j.find("validator");
    if (digest == j.end() || !digest->is_string()) return rec;
    if (size == j.end() || !size->is_number_integer()) return rec;
    if (validator == j.end() || !validator->is_string()) return rec;
    if (auto ranges = j.find("ranges"); ranges != j.end()) {
        if (!ranges->is_array()) return rec;
        for (const auto& r : *ranges) {
            if (!r.is_array() || r.size() != 3) return rec;
            for (const auto& n : r) {
                if (!n.is_number_integer()) return rec;
            }
            rec.ranges.push_back({r[0].get<int64_t>(), r[1].get<int64_t>(), r[2].get<int64_t>()});
        }
        if (!rangesCover(rec.ranges, size->get<int64_t>())) return PartRecord{};
    }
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

PartFile::PartFile(const DownloadsDir& dir, const std::string& name)
    : dir_(dir),
      partName_(name + kPartSuffix),
      recordName_(name + kRecordSuffix),
      path_(dir.pathOf(partName_)) {}

PartFile::~PartFile() = default;

Error PartFile::open(const std::string& digest) {
    PartRecord rec = readRecord(dir_.fd(), recordName_);
    const bool same = !rec.digest.empty() && rec.digest == digest;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    if (!same) flags |= O_TRUNC;
    fd_.reset(::openat(dir_.fd(), partName_.c_str(), flags, 0600));
    if (!fd_) return errnoError("open", path_, errno);
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return errnoError("stat", path_, errno);
    if (!S_ISREG(st.st_mode)) return errorf("open %s: not a regular file", path_.c_str());
    if (!same) {
        ::unlinkat(dir_.fd(), recordName_.c_str(), 0);
        record_ = PartRecord{digest, -1, ""};
        resumed_ = 0;
        return {};
    }
    record_ = rec;
    resumed_ = int64_t(st.st_size);
    if (rec.size >= 0 && resumed_ > rec.size) return restart();
    // Bytes the record counts but the part no longer holds are fetched again.
    for (RangeProgress& r : record_.ranges) {
        r.have = std::clamp<int64_t>(resumed_ - r.start, 0, r.have);
    }
    return {};
}

Error PartFile::saveRecord(const PartRecord& rec) {
    nlohmann::json j = {{"digest", rec.digest}, {"size", rec.size}, {"validator", rec.validator}};
    if (!rec.ranges.empty()) {
        nlohmann::json ranges = nlohmann::json::array();
        for (const RangeProgress& r : rec.ranges) ranges.push_back({r.start, r.end, r.have});
        j["ranges"] = ranges;
    }
    const std::string text = j.dump() + "\n";
    // Written under a temporary name and renamed into place, so a reader never sees half.
    TempFile draft;
    TRY(draft.createIn(dir_.fd(), dir_.path(), kTempDownloadPrefix, ".json"));
    TRY(writeAll(draft.fd(), text.data(), text.size(), draft.path()));
    TRY(draft.close());
    TRY(draft.renameTo(recordName_));
    record_ = rec;
    return {};
}

Error PartFile::restart() {
    ::unlinkat(dir_.fd(), recordName_.c_str(), 0);
    if (::ftruncate(fd_.get(), 0) != 0) return errnoError("truncate", path_, errno);
    record_.size = -1;
    record_.validator.clear();
    record_.ranges.clear();
    resumed_ = 0;
    return {};
}

void PartFile::discard() {
    fd_.reset();
    ::unlinkat(dir_.fd(), partName_.c_str(), 0);
    ::unlinkat(dir_.fd(), recordName_.c_str(), 0);
    dir_.removeIfEmpty();
}

}  // namespace ov
