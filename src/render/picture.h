// Decoding embedded PNG pictures and scaling them with a Catmull-Rom kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/image.h"

namespace ov {

// A decoded picture, rows top to bottom: 3 channels (RGB) for an opaque PNG, else 4
// (premultiplied RGBA). Opaque pictures skip the alpha channel, which saves a quarter of the
// memory and of the scaling work for the large key art.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;

    Rect bounds() const { return rect(0, 0, width, height); }
    const uint8_t* at(int x, int y) const {
        return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
};

// Nothing when the bytes are not a PNG the decoder understands.
std::optional<Picture> decodePNG(std::span<const uint8_t> bytes);

enum class DrawOp { Copy, Blend };

// Scales the part sr of src onto the rectangle dr of dst with the Keys cubic (a = -0.5),
// widened by the shrink factor when shrinking so every source pixel contributes. Copy replaces
// the destination pixels, alpha included; Blend composites over them. Only pixels of dr inside
// dst are touched.
void drawScaled(Image& dst, Rect dr, const Picture& src, Rect sr, DrawOp op);

}  // namespace ov
