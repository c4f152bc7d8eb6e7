// Writes the launcher app's icon file, which the macOS bundle carries as
// Contents/Resources/<name>.icns:
//   app-icon OUT.icns [--png DIR]
// --png also writes each size as DIR/icon-<pixels>.png, for a person to look at.
#include <cstdio>
#include <cstring>
#include <string>

#include "app_icon.h"
#include "core/fsutil.h"
#include "icns.h"

// Reads the arguments, has the whole icon file built in memory, and only then writes it out. The
// optional PNGs come last and are painted anew, so a failure there leaves the finished icon file
// in place. Bad usage exits with 2, a failed step with 1 after its message on stderr.
int main(int argc, char** argv) {
    std::string out, pngDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            pngDir = argv[++i];
        } else if (argv[i][0] != '-' && out.empty()) {
            out = argv[i];
        } else {
            // An empty out doubles as the mark of bad arguments: a second output path, an unknown
            // option or a final --png without a folder all end at the usage message.
            out.clear();
            break;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: app-icon OUT.icns [--png DIR]\n");
        return 2;
    }
    ov::Result<std::string> icns = ov::appIconIcns();
    if (!icns) {
        std::fprintf(stderr, "app-icon: %s\n", icns.error().message().c_str());
        return 1;
    }
    if (ov::Error e = ov::writeFile(out, *icns, 0644)) {
        std::fprintf(stderr, "app-icon: %s\n", e.message().c_str());
        return 1;
    }
    if (!pngDir.empty()) {
        if (ov::Error e = ov::mkdirAll(pngDir, 0755)) {
            std::fprintf(stderr, "app-icon: %s\n", e.message().c_str());
            return 1;
        }
        // Some sizes occur in two slots, such as 32 in icp5 and ic11, so their path is simply
        // written twice.
        for (const ov::IcnsSlot& slot : ov::kIcnsSlots) {
            ov::Result<std::string> png = ov::encodePNG(ov::paintAppIcon(slot.pixels));
            const std::string path = pngDir + "/icon-" + std::to_string(slot.pixels) + ".png";
            ov::Error e = png ? ov::writeFile(path, *png, 0644) : png.error();
            if (e) {
                std::fprintf(stderr, "app-icon: %s\n", e.message().c_str());
                return 1;
            }
        }
    }
    return 0;
}
