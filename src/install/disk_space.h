// Room for an update: an archive is unpacked beside the installed copy, which stays until the
// swap at the end, so the new content must fit into the free space as it is now.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "release/download.h"

namespace ov {

// Bytes an unprivileged user may still write on the file system holding path.
using FreeSpaceFunc = std::function<Result<uint64_t>(const std::string& path)>;
Result<uint64_t> freeDiskSpace(const std::string& path);

// Fails with "not enough disk space for <release>: needs 4.2 GB, 1.1 GB free on <dir>" when
// needed bytes do not fit into the free space of dir ("for <release>" is left out when release
// is empty). When the free space cannot be read the answer is yes: the unpacking itself then
// reports a full disk. freeSpace defaults to freeDiskSpace.
Error checkDiskSpace(uint64_t needed, const std::string& dir, const std::string& release,
                     const FreeSpaceFunc& freeSpace = nullptr);

// The failure of a write that found the disk full (after what was written has been removed
// again): "not enough disk space for <release>: needs 4.2 GB, 1.1 GB free on <dir>" when needed
// (bytes; negative when unknown) does not fit into what is free now, and "not enough disk space
// for <release>: the disk holding <dir> filled up during the download" otherwise.
Error diskFullError(int64_t needed, const std::string& dir, const std::string& release,
                    const FreeSpaceFunc& freeSpace = nullptr);

// The room a download has where it is written, as the checks above see it (release/download.h).
DownloadRoom diskRoom(const std::string& release, const FreeSpaceFunc& freeSpace = nullptr);

}  // namespace ov
