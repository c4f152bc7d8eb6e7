#include "render/backdrop.h"

#include <algorithm>

#include "render/draw.h"
#include "render/embedded.h"
#include "render/layout.h"
#include "render/palette.h"
#include "render/picture.h"
#include "render/pixel_scale.h"
#include "render/ui.h"

namespace ov {

namespace {

// Darkens the key-art rows under the title (top) and under the second tagline (bottom). The
// shade is a function of the row's position in points; a pixel row takes it at its centre.
void shadePanel(Image& img, Rect panel, const PixelScale& p) {
    using namespace layout;
    const int bottom = std::max(kArtTop, panel.Max.Y);
    const Rect area = p.px(rect(kArtLeft, panel.Min.Y, kArtRight, bottom)).intersect(img.bounds());
    for (int row = area.Min.Y; row < area.Max.Y; ++row) {
        const double y = (row + 0.5) / p.factor - 0.5;  // the row itself at scale 1
        double k = 0;
        if (y < kTopShadeTo)
            k = kTopShade * (1 - (y - kTopShadeFrom) / (kTopShadeTo - kTopShadeFrom));
        if (y > bottom - kBottomShadeRows)
            k = (y - (bottom - kBottomShadeRows)) * kBottomShade / kBottomShadeRows;
        if (k == 0) continue;
        const double keep = 1 - k;
        // One factor per row: a table of the 256 products does the row's multiplications.
        uint8_t scaled[256];
        for (int v = 0; v < 256; ++v) scaled[v] = uint8_t(std::clamp(double(v) * keep, 0.0, 255.0));
        uint8_t* px = img.pixAddr(area.Min.X, row);
        for (int x = area.Min.X; x < area.Max.X; ++x, px += 4) {
            px[0] = scaled[px[0]];
            px[1] = scaled[px[1]];
            px[2] = scaled[px[2]];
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
                    std::span<const uint8_t> emblemPNG, double scale) {
    using namespace palette;
    using namespace layout;
    const PixelScale p{scale};
    Image img(rect(0, 0, p.px(w), p.px(h)));
    fillRect(img, img.bounds(), soot);
    plate(img, p.px(rect(kPlateInset, kPlateInset, w - kPlateInset, h - kPlateInset)), parchment,
          bronzeDark, p.px(kPlateRadius), p.px(kPlateEdge), p.px(kPlateBottomEdge));
    strokeRect(
        img,
        p.px(rect(kGoldLineInset, kGoldLineInset, w - kGoldLineInset, h - kGoldLineFromBottom)),
        gold, p.px(kGoldLineWidth));
    strokeRect(img,
               p.px(rect(kBronzeLineInset, kBronzeLineInset, w - kBronzeLineInset,
                         h - kBronzeLineFromBottom)),
               bronze, p.px(1));

    // The art is resampled straight to the panel's pixels, from the picture's own pixels.
    const Rect panel = keyArtPanel(h);
    const Rect panelPx = p.px(panel);
    if (!panelPx.empty()) {
        if (std::optional<Picture> art = decodePNG(keyArtPNG)) {
            const int panelWidth = p.px(kArtRight) - p.px(kArtLeft);
            const Rect src = cropToPanel(art->bounds(), panelWidth, panelPx.dy());
            drawScaled(img, panelPx, *art, src, DrawOp::Copy);
        }
    }
    shadePanel(img, panel, p);

    // Dividers right of the art and under the art and the patch notes.
    const int divideY = h - kArtFromBottom;
    fillRect(img, p.px(rect(kArtRight, kArtDividerTop, kArtRight + 1, divideY)), bronze);
    fillRect(img, p.px(rect(kArtLeft, divideY, w - kArtLeft, divideY + 1)), bronze);

    if (std::optional<Picture> mark = decodePNG(emblemPNG))
        drawScaled(img, p.px(emblem()), *mark, mark->bounds(), DrawOp::Blend);
    return img;
}

Image UI::makeBackdrop() const {
    return paintBackdrop(w, h, embedded::keyArt(), embedded::emblem(), scale);
}

}  // namespace ov
