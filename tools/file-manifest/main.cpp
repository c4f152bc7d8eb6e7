// file-manifest: writes the file manifest of a game archive, the "<archive>.files.json" asset
// that lets the launcher update only the files that changed.
//
//   file-manifest ARCHIVE.zip [OUT]
//
// OUT defaults to ARCHIVE.zip.files.json beside the archive. Publish it as an asset of the same
// release as the archive, under that name. It describes any zip archive, but lists no chunks of
// large files: only the writer of an archive knows where those lie, so pack-release, which
// writes archive and manifest together, is the command to publish with.
#include <cstdio>
#include <string>

#include "archive_manifest.h"
#include "core/fsutil.h"
#include "release/file_manifest.h"

using namespace ov;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: file-manifest ARCHIVE.zip [OUT]\n");
        return 2;
    }
    const std::string archive = argv[1];
    const std::string out = argc == 3 ? argv[2] : manifestAssetName(archive);
    Result<FileManifest> m = describeArchive(archive);
    if (!m) {
        std::fprintf(stderr, "file-manifest: %s\n", m.error().message().c_str());
        return 1;
    }
    if (Error e = writeFileAtomic(out, encodeManifest(*m), 0644)) {
        std::fprintf(stderr, "file-manifest: %s\n", e.message().c_str());
        return 1;
    }
    return 0;
}
