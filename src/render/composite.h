// Pixel compositing on premultiplied RGBA rows: the blend ("over") operator through 8-bit
// coverage, and the copy operator.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/image.h"

namespace ov {

// Exact x / 255 rounded to nearest, for x in 0..65535.
inline uint32_t div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Blends colour c, weighted by coverage m, over one pixel.
inline void blendPixel(uint8_t* p, Color c, uint32_t m) {
    if (m == 0) return;
    if (m == 255 && c.A == 255) {
        p[0] = c.R;
        p[1] = c.G;
        p[2] = c.B;
        p[3] = 255;
        return;
    }
    const uint32_t sa = div255(c.A * m);
    const uint32_t inv = 255 - sa;
    p[0] = uint8_t(div255(c.R * m) + div255(p[0] * inv));
    p[1] = uint8_t(div255(c.G * m) + div255(p[1] * inv));
    p[2] = uint8_t(div255(c.B * m) + div255(p[2] * inv));
    p[3] = uint8_t(sa + div255(p[3] * inv));
}

// Copies c into n consecutive pixels, doubling the filled part with each block copy.
inline void fillPixels(uint8_t* p, int n, Color c) {
    if (n <= 0) return;
    const uint8_t px[4] = {c.R, c.G, c.B, c.A};
    std::memcpy(p, px, 4);
    const size_t total = size_t(n) * 4;
    for (size_t done = 4; done < total;) {
        const size_t k = done < total - done ? done : total - done;
        std::memcpy(p + done, p, k);
        done += k;
    }
}

// n pixels of one uniform colour, the same coverage for all.
inline void blendSpan(uint8_t* p, int n, Color c, uint32_t m) {
    if (m == 255 && c.A == 255) {
        fillPixels(p, n, c);
        return;
    }
    for (int i = 0; i < n; ++i) blendPixel(p + 4 * i, c, m);
}

// n pixels of one uniform colour through a row of coverage values.
inline void blendMaskSpan(uint8_t* p, const uint8_t* cov, int n, Color c) {
    for (int i = 0; i < n; ++i) blendPixel(p + 4 * i, c, cov[i]);
}

}  // namespace ov
