#include "app_icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "core/try.h"
#include "icns.h"
#include "render/composite.h"
#include "render/draw.h"
#include "render/embedded.h"
#include "render/palette.h"
#include "render/picture.h"

namespace ov {

namespace {

// On the 1024-pixel grid: the tile's margin, its corner radius, and the widths of the frame's
// two rings.
constexpr double kGrid = 1024, kMargin = 100, kRadius = 185, kBronze = 16, kGold = 12;
// The emblem's share of the tile's width.
constexpr double kEmblemShare = 0.62;

// Blends the part src of the picture, scaled onto r, into dst through a rounded mask.
void drawRounded(Image& dst, Rect r, int radius, const Picture& art, Rect src) {
    Image layer(dst.bounds());
    drawScaled(layer, r, art, src, DrawOp::Copy);
    Image mask(dst.bounds());
    roundedFill(mask, r, Color{255, 255, 255, 255}, radius);
    for (int y = r.Min.Y; y < r.Max.Y; ++y) {
        for (int x = r.Min.X; x < r.Max.X; ++x) {
            const uint8_t* p = layer.pixAddr(x, y);
            blendPixel(dst.pixAddr(x, y), Color{p[0], p[1], p[2], p[3]}, mask.pixAddr(x, y)[3]);
        }
    }
}

}  // namespace

Image paintAppIcon(int pixels) {
    static const std::optional<Picture> keyArt = decodePNG(embedded::keyArt());
    static const std::optional<Picture> emblem = decodePNG(embedded::emblem());
    Image icon(rect(0, 0, pixels, pixels));
    const double k = pixels / kGrid;
    // Rings never vanish at the small sizes, where they are what tells the tile from the desk.
    const auto px = [k](double v) { return int(std::lround(v * k)); };
    const auto ring = [k](double v) { return std::max(1, int(std::lround(v * k))); };

    const Rect tile = rect(px(kMargin), px(kMargin), pixels - px(kMargin), pixels - px(kMargin));
    int radius = px(kRadius);
    // A soft shadow below the tile, as the system's icons have.
    for (int i = 3; i >= 1; --i) {
        Rect s = tile;
        s.Min.Y += ring(4.0 * i);
        s.Max.Y += ring(4.0 * i);
        roundedFill(icon, s, Color{0, 0, 0, uint8_t(22 * (4 - i))}, radius);
    }
    roundedFill(icon, tile, palette::bronzeDark, radius);
    Rect inner = tile.inset(ring(kBronze));
    radius -= ring(kBronze);
    roundedFill(icon, inner, palette::gold, radius);
    inner = inner.inset(ring(kGold));
    radius -= ring(kGold);
    if (keyArt) {
        // The dusk left of the tower, sun and hills: the emblem's own tower stands in front, and
        // the key art's would only peek out from behind it.
        const int w = keyArt->width, h = keyArt->height;
        const Rect src = rect(0, h * 30 / 100, w * 48 / 100, h * 78 / 100);
        drawRounded(icon, inner, std::max(0, radius), *keyArt, src);
    } else {
        roundedFill(icon, inner, palette::soot, std::max(0, radius));
    }
    if (emblem) {
        const int side = int(std::lround(tile.dx() * kEmblemShare));
        const int x0 = tile.Min.X + (tile.dx() - side) / 2;
        const int y0 = tile.Min.Y + (tile.dy() - side) / 2;
        drawScaled(icon, rect(x0, y0, x0 + side, y0 + side), *emblem, emblem->bounds(),
                   DrawOp::Blend);
    }
    return icon;
}

Result<std::string> encodePNG(const Image& image) {
    const int w = image.bounds().dx(), h = image.bounds().dy();
    // PNG keeps straight alpha: undo the premultiplication.
    std::vector<uint8_t> straight(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = image.row(image.bounds().Min.Y + y);
        uint8_t* out = straight.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w * 4; x += 4) {
            const uint32_t a = row[x + 3];
            for (int c = 0; c < 3; ++c) {
                out[x + c] =
                    a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (row[x + c] * 255 + a / 2) / a));
            }
            out[x + 3] = uint8_t(a);
        }
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, straight.data(), 0, nullptr)) {
        return errorf("png: %s", img.message);
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, straight.data(), 0, nullptr)) {
        return errorf("png: %s", img.message);
    }
    out.resize(size);
    return out;
}

Result<std::string> appIconIcns() {
    std::map<int, std::string> painted;  // by size: the @2x entries repeat sizes
    std::vector<IcnsEntry> entries;
    for (const IcnsSlot& slot : kIcnsSlots) {
        auto it = painted.find(slot.pixels);
        if (it == painted.end()) {
            std::string png = TRY(encodePNG(paintAppIcon(slot.pixels)));
            it = painted.emplace(slot.pixels, std::move(png)).first;
        }
        entries.push_back({std::string(slot.type), it->second});
    }
    return encodeIcns(entries);
}

}  // namespace ov
