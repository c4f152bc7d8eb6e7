#include "render/backdrop.h"

#include <algorithm>

#include "render/draw.h"
#include "render/embedded.h"
#include "render/layout.h"
#include "render/palette.h"
#include "render/picture.h"
#include "render/ui.h"

namespace ov {

namespace {

// Darkens the key-art rows under the title (top) and under the second tagline (bottom).
void shadePanel(Image& img, Rect panel) {
    const int bottom = std::max(layout::kArtTop, panel.Max.Y);
    const Rect area =
        rect(layout::kArtLeft, panel.Min.Y, layout::kArtRight, bottom).intersect(img.bounds());
    for (int y = area.Min.Y; y < area.Max.Y; ++y) {
        double k = 0;
        if (y < 160) k = 0.8 * (1 - double(y - 12) / 148);
        if (y > bottom - 85) k = double(y - (bottom - 85)) * 0.82 / 85;
        if (k == 0) continue;
        const double keep = 1 - k;
        // One factor per row: a table of the 256 products does the row's multiplications.
        uint8_t scaled[256];
        for (int v = 0; v < 256; ++v) scaled[v] = uint8_t(std::clamp(double(v) * keep, 0.0, 255.0));
        uint8_t* p = img.pixAddr(area.Min.X, y);
        for (int x = area.Min.X; x < area.Max.X; ++x, p += 4) {
            p[0] = scaled[p[0]];
            p[1] = scaled[p[1]];
            p[2] = scaled[p[2]];
        }
    }
}

}  // namespace

Rect cropToPanel(Rect src, int panelW, int panelH) {
    const int64_t sw = src.dx(), sh = src.dy();
    if (panelH <= 0 || panelW <= 0) return src;
    if (sh * panelW < panelH * sw) {
        const int64_t kept = (sh * panelW) / panelH;
        const int cut = int((sw - kept) / 2);
        src.Min.X += cut;
        src.Max.X -= cut;
    } else {
        const int64_t kept = (int64_t(panelH) * sw) / panelW;
        const int cut = int((sh - kept) / 2);
        src.Min.Y += cut;
        src.Max.Y -= cut;
    }
    return src;
}

Image paintBackdrop(int w, int h, std::span<const uint8_t> keyArtPNG,
                    std::span<const uint8_t> emblemPNG) {
    using namespace palette;
    Image img(rect(0, 0, w, h));
    fillRect(img, img.bounds(), soot);
    plate(img, rect(8, 8, w - 8, h - 8), parchment, bronzeDark, 14, 3, 6);
    strokeRect(img, rect(13, 13, w - 13, h - 16), gold, 2);
    strokeRect(img, rect(16, 16, w - 16, h - 19), bronze, 1);

    const Rect panel = layout::keyArtPanel(h);
    if (!panel.empty()) {
        if (std::optional<Picture> art = decodePNG(keyArtPNG)) {
            const int panelWidth = layout::kArtRight - layout::kArtLeft;
            const Rect src = cropToPanel(art->bounds(), panelWidth, panel.dy());
            drawScaled(img, panel, *art, src, DrawOp::Copy);
        }
    }
    shadePanel(img, panel);

    // Dividers right of the art and under the art and the patch notes.
    const int divideY = h - layout::kArtFromBottom;
    fillRect(img, rect(layout::kArtRight, 12, layout::kArtRight + 1, divideY), bronze);
    fillRect(img, rect(layout::kArtLeft, divideY, w - layout::kArtLeft, divideY + 1), bronze);

    if (std::optional<Picture> mark = decodePNG(emblemPNG))
        drawScaled(img, layout::emblem(), *mark, mark->bounds(), DrawOp::Blend);
    return img;
}

Image UI::makeBackdrop() const {
    return paintBackdrop(frame.bounds().dx(), frame.bounds().dy(), embedded::keyArt(),
                         embedded::emblem());
}

}  // namespace ov
