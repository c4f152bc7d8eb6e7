// The static background of the launcher window, painted once per UI.
#pragma once

#include <cstdint>
#include <span>

#include "render/image.h"

namespace ov {

// The part of a picture with bounds src that keeps the panel's aspect ratio, centred:
// equal cuts on both sides of the longer axis, in integer arithmetic.
Rect cropToPanel(Rect src, int panelW, int panelH);

// The backdrop of a w x h window (points) painted at `scale` pixels per point, from the given
// PNG bytes; a picture that does not decode is left out and everything else is still drawn.
Image paintBackdrop(int w, int h, std::span<const uint8_t> keyArtPNG,
                    std::span<const uint8_t> emblemPNG, double scale = 1);

}  // namespace ov
