// Fetching byte ranges of a release asset, for taking single entries out of an archive that is
// otherwise already installed. Every request starts again from the asset's own address, so a
// signed download address that has expired since the last request is simply asked for anew,
// and the release service's headers (with the "Authorization" rule) apply on every hop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/zip_directory.h"
#include "core/error.h"
#include "release/download.h"
#include "release/github.h"

namespace ov {

// Fetches bytes [r.begin, r.end) of the asset (archiveSize bytes long) and hands them on in
// order, with their offsets in the asset, to sink. A request that breaks or stalls is asked again
// for the bytes still missing, as policy says for downloads (download.h). Anything but a 206
// answer with exactly the range asked for fails; a 200 answer (the whole file) fails with "the
// server ignores range requests".
Error fetchAssetRange(const DownloadTarget& from, const std::string& token, ByteRange r,
                      uint64_t archiveSize,
                      const std::function<Error(uint64_t offset, const char* data, size_t n)>& sink,
                      const DownloadPolicy& policy = {});

}  // namespace ov
