// The file manifest of a finished game archive (release/file_manifest.h), read back from the
// archive itself through libzip: the publisher's tools describe what a second reader finds in
// the archive, not what they meant to write.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "release/file_manifest.h"
#include "zip_writer.h"

namespace ov {

// The archive's size and SHA-256 and, for each entry in central-directory order, its raw name,
// size, CRC-32, the SHA-256 of its content and the mode unpacking gives it. name is the
// archive's asset name; empty means the file's own name.
Result<FileManifest> describeArchive(const std::string& path, const std::string& name = "");

// Adds the chunks the writer recorded to the manifest of the archive it wrote, after checking
// that both list the same entries (names, sizes, CRC-32) in the same order.
Error addChunks(FileManifest& manifest, const std::vector<WrittenEntry>& written);

}  // namespace ov
