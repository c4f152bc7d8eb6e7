#include "render/picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/composite.h"

namespace ov {

namespace {

double catmullRom(double x) {
    x = std::fabs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// Contributions of source pixels [first, first + weights.size()) to one output pixel.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Output pixel i of dn covers source span [s0, s0 + sn); edge pixels repeat beyond it.
std::vector<Taps> makeTaps(int s0, int sn, int dn) {
    std::vector<Taps> out(static_cast<size_t>(dn));
    const double scale = double(sn) / dn;
    const double widen = std::max(1.0, scale);
    const double support = 2 * widen;
    for (int i = 0; i < dn; ++i) {
        const double center = (i + 0.5) * scale - 0.5;
        const int lo = int(std::floor(center - support)) + 1;
        const int hi = int(std::ceil(center + support)) - 1;
        const int first = std::clamp(lo, 0, sn - 1);
        const int last = std::clamp(hi, 0, sn - 1);
        Taps& t = out[size_t(i)];
        t.first = s0 + first;
        t.weights.assign(size_t(last - first + 1), 0.f);
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            const double wgt = catmullRom((j - center) / widen);
            sum += wgt;
            t.weights[size_t(std::clamp(j, 0, sn - 1) - first)] += float(wgt);
        }
        if (sum != 0)
            for (float& wgt : t.weights) wgt = float(wgt / sum);
    }
    return out;
}

uint8_t toByte(float v) { return uint8_t(std::clamp(v + 0.5f, 0.f, 255.f)); }

}  // namespace

std::optional<Picture> decodePNG(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
    // The format reports alpha for an alpha channel and for a transparency chunk alike.
    const bool hasAlpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    img.format = hasAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (img.width == 0 || img.height == 0 || img.width > 8192 || img.height > 8192) {
        png_image_free(&img);
        return std::nullopt;
    }
    Picture pic;
    pic.width = int(img.width);
    pic.height = int(img.height);
    pic.channels = hasAlpha ? 4 : 3;
    pic.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, pic.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    if (hasAlpha) {
        // Straight alpha to premultiplied.
        for (size_t i = 0; i + 3 < pic.pixels.size(); i += 4) {
            uint8_t* p = &pic.pixels[i];
            const uint32_t a = p[3];
            if (a == 255) continue;
            p[0] = uint8_t(div255(p[0] * a));
            p[1] = uint8_t(div255(p[1] * a));
            p[2] = uint8_t(div255(p[2] * a));
        }
    }
    return pic;
}

void drawScaled(Image& dst, Rect dr, const Picture& src, Rect sr, DrawOp op) {
    sr = sr.intersect(src.bounds());
    const Rect visible = dr.intersect(dst.bounds());
    if (sr.empty() || dr.empty() || visible.empty()) return;
    if (src.channels != 3 && src.channels != 4) return;
    const int ch = src.channels;
    const int dw = dr.dx(), dh = dr.dy();
    const std::vector<Taps> xt = makeTaps(sr.Min.X, sr.dx(), dw);
    const std::vector<Taps> yt = makeTaps(sr.Min.Y, sr.dy(), dh);

    // Only the output columns and rows inside dst are computed, and only the source columns
    // they reach are read.
    const int cx0 = visible.Min.X - dr.Min.X, cx1 = visible.Max.X - dr.Min.X;
    const int cy0 = visible.Min.Y - dr.Min.Y, cy1 = visible.Max.Y - dr.Min.Y;
    const int colFirst = xt[size_t(cx0)].first;
    int colLast = colFirst;
    for (int i = cx0; i < cx1; ++i)
        colLast = std::max(colLast, xt[size_t(i)].first + int(xt[size_t(i)].weights.size()) - 1);
    const int cols = colLast - colFirst + 1;
    const size_t span = size_t(cols) * size_t(ch);

    // Per output row: the vertical filter over the source rows into one small buffer, then the
    // horizontal filter from that buffer into the destination. Consecutive output rows share
    // most of their source rows, so each source row is converted to floats once, into a ring
    // of rows as tall as the widest vertical filter. Buffers carry one spare pixel so that the
    // horizontal filter can always read four floats per pixel, also from RGB rows.
    size_t ringRows = 1;
    for (int j = cy0; j < cy1; ++j) ringRows = std::max(ringRows, yt[size_t(j)].weights.size());
    const size_t stride = span + 4;
    std::vector<float> ring(ringRows * stride);
    std::vector<int> ringHolds(ringRows, -1);
    const auto sourceRow = [&](int y) {
        const size_t slot = size_t(y) % ringRows;
        float* row = ring.data() + slot * stride;
        if (ringHolds[slot] != y) {
            const uint8_t* in = src.at(colFirst, y);
            for (size_t n = 0; n < span; ++n) row[n] = float(in[n]);
            ringHolds[slot] = y;
        }
        return static_cast<const float*>(row);
    };
    std::vector<float> column(stride);
    for (int j = cy0; j < cy1; ++j) {
        const Taps& t = yt[size_t(j)];
        std::fill(column.begin(), column.end(), 0.f);
        float* acc = column.data();
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const float wgt = t.weights[k];
            const float* in = sourceRow(t.first + int(k));
            for (size_t n = 0; n < span; ++n) acc[n] += wgt * in[n];
        }
        uint8_t* d = dst.pixAddr(visible.Min.X, dr.Min.Y + j);
        for (int i = cx0; i < cx1; ++i, d += 4) {
            const Taps& h = xt[size_t(i)];
            const float* in = column.data() + size_t(h.first - colFirst) * size_t(ch);
            float a[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < h.weights.size(); ++k, in += ch) {
                const float wgt = h.weights[k];
                for (int c = 0; c < 4; ++c) a[c] += wgt * in[c];
            }
            if (ch == 3) a[3] = 255;  // the fourth float was the next pixel's red
            const uint8_t alpha = toByte(a[3]);
            // The kernel overshoots; premultiplied colour may not exceed its alpha.
            const uint8_t px[4] = {std::min(toByte(a[0]), alpha), std::min(toByte(a[1]), alpha),
                                   std::min(toByte(a[2]), alpha), alpha};
            if (op == DrawOp::Copy) {
                std::memcpy(d, px, 4);
            } else if (alpha != 0) {
                const uint32_t inv = 255u - alpha;
                for (int c = 0; c < 4; ++c) d[c] = uint8_t(px[c] + div255(d[c] * inv));
            }
        }
    }
}

}  // namespace ov
