// pack-release: writes a release's assets from a game folder, ready to upload.
//
//   pack-release --game DIR --out DIR [--system macos|linux] [--arch amd64|arm64]
//                [--launcher EXE] [--sign KEYDIR] [--tag TAG] [--player-file PATTERN]...
//                [--part-size BYTES]
//
// writes into --out:
//   orrin-vale-<system>.zip             the game: DIR's content at the archive's top level
//   orrin-vale-<system>.zip.files.json  its file manifest, for updates that fetch only changes
//   the launcher asset                  with --launcher: EXE as "orrin-vale-launcher" (0755), in
//                                       orrin-vale-launcher-linux.zip, or on macOS
//                                       orrin-vale-launcher-macos-amd64.zip (-arm64 with --arch);
//                                       an app bundle (a folder NAME.app) goes in whole as
//                                       NAME.app/, with its modes and links
//   <asset>.minisig                     with --sign: a signature of each asset above, made with
//                                       KEYDIR/minisign.key; --tag names the release in their
//                                       trusted comments and in the file manifest, so that a
//                                       launcher can tell the signed release by its tag
// --player-file marks the archive's files whose names match the shell pattern (repeatable) as
// shipped but the player's to edit, like a settings file: the launcher never reverts them.
// An archive bigger than --part-size (default 2,000,000,000 bytes; KB, MB, GB, KiB, MiB and GiB
// suffixes accepted) is written instead as its consecutive slices orrin-vale-<system>.zip.001,
// .002, ..., which the manifest lists with their sizes and SHA-256; `cat` of them is the archive.
// --system defaults to the system this tool was built for. Prints each asset with its size.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/human_bytes.h"
#include "release_pack.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: pack-release --game DIR --out DIR [--system macos|linux] "
                 "[--arch amd64|arm64]\n"
                 "                    [--launcher EXE] [--sign KEYDIR] [--tag TAG]\n"
                 "                    [--player-file PATTERN]... [--part-size BYTES]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ov::PackOptions o;
    o.system = ov::defaultSystem();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--player-file") {
            if (i + 1 >= argc || std::strlen(argv[i + 1]) == 0) return usage();
            o.playerFiles.push_back(argv[++i]);
            continue;
        }
        if (arg == "--part-size") {
            if (i + 1 >= argc || (o.partSize = ov::parseByteCount(argv[i + 1])) == 0)
                return usage();
            ++i;
            continue;
        }
        std::string* value = arg == "--game"       ? &o.gameDir
                             : arg == "--out"      ? &o.outDir
                             : arg == "--system"   ? &o.system
                             : arg == "--arch"     ? &o.arch
                             : arg == "--launcher" ? &o.launcher
                             : arg == "--sign"     ? &o.signDir
                             : arg == "--tag"      ? &o.tag
                                                   : nullptr;
        if (value == nullptr || i + 1 >= argc || std::strlen(argv[i + 1]) == 0) return usage();
        *value = argv[++i];
    }
    if (o.gameDir.empty() || o.outDir.empty()) return usage();

    ov::Result<std::vector<ov::PackedAsset>> assets = ov::packRelease(o);
    if (!assets) {
        std::fprintf(stderr, "pack-release: %s\n", assets.error().message().c_str());
        return 1;
    }
    std::printf("pack-release: wrote %zu assets to %s\n", assets->size(), o.outDir.c_str());
    if (std::string w = ov::manyAssetsWarning(*assets); !w.empty())
        std::fprintf(stderr, "pack-release: warning: %s\n", w.c_str());
    for (const ov::PackedAsset& a : *assets) {
        std::printf("  %-44s %10s  %15s bytes  %s\n", a.name.c_str(),
                    ov::binarySize(a.size).c_str(), ov::groupedCount(a.size).c_str(),
                    a.detail.c_str());
    }
    return 0;
}
