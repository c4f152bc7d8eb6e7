// Decoding embedded PNG pictures and scaling them with a Catmull-Rom kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "render/image.h"

namespace ov {

// The picture as premultiplied RGBA with bounds (0, 0) to (width, height), or nothing when the
// bytes are not a PNG the decoder understands.
std::optional<Image> decodePNG(std::span<const uint8_t> bytes);

enum class DrawOp { Copy, Blend };

// Scales the part sr of src onto the rectangle dr of dst with the Keys cubic (a = -0.5),
// widened by the shrink factor when shrinking so every source pixel contributes. Copy replaces
// the destination pixels, alpha included; Blend composites over them. Only pixels of dr inside
// dst are touched.
void drawScaled(Image& dst, Rect dr, const Image& src, Rect sr, DrawOp op);

}  // namespace ov
