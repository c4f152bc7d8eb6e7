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

std::optional<Image> decodePNG(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    if (img.width == 0 || img.height == 0 || img.width > 8192 || img.height > 8192) {
        png_image_free(&img);
        return std::nullopt;
    }
    Image out(rect(0, 0, int(img.width), int(img.height)));
    if (!png_image_finish_read(&img, nullptr, out.row(0), png_int_32(out.stride()), nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    // Straight alpha to premultiplied.
    for (int y = 0; y < int(img.height); ++y) {
        uint8_t* p = out.row(y);
        for (int x = 0; x < int(img.width); ++x, p += 4) {
            const uint32_t a = p[3];
            if (a == 255) continue;
            p[0] = uint8_t(div255(p[0] * a));
            p[1] = uint8_t(div255(p[1] * a));
            p[2] = uint8_t(div255(p[2] * a));
        }
    }
    return out;
}

void drawScaled(Image& dst, Rect dr, const Image& src, Rect sr, DrawOp op) {
    sr = sr.intersect(src.bounds());
    const Rect visible = dr.intersect(dst.bounds());
    if (sr.empty() || dr.empty() || visible.empty()) return;
    const int dw = dr.dx(), dh = dr.dy();
    const std::vector<Taps> xt = makeTaps(sr.Min.X, sr.dx(), dw);
    const std::vector<Taps> yt = makeTaps(sr.Min.Y, sr.dy(), dh);

    // Only the output columns and rows inside dst are computed.
    const int cx0 = visible.Min.X - dr.Min.X, cx1 = visible.Max.X - dr.Min.X;
    const int cy0 = visible.Min.Y - dr.Min.Y, cy1 = visible.Max.Y - dr.Min.Y;
    const int rowFirst = yt[size_t(cy0)].first;
    int rowLast = rowFirst;
    for (int i = cy0; i < cy1; ++i)
        rowLast = std::max(rowLast, yt[size_t(i)].first + int(yt[size_t(i)].weights.size()) - 1);

    // Horizontal pass over the source rows that the visible output rows need.
    const int cols = cx1 - cx0;
    std::vector<float> mid(size_t(rowLast - rowFirst + 1) * size_t(cols) * 4);
    for (int y = rowFirst; y <= rowLast; ++y) {
        float* out = mid.data() + size_t(y - rowFirst) * size_t(cols) * 4;
        for (int i = cx0; i < cx1; ++i, out += 4) {
            const Taps& t = xt[size_t(i)];
            const uint8_t* p = src.pixAddr(t.first, y);
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k, p += 4) {
                const float wgt = t.weights[k];
                for (int c = 0; c < 4; ++c) acc[c] += wgt * float(p[c]);
            }
            for (int c = 0; c < 4; ++c) out[c] = acc[c];
        }
    }

    // Vertical pass straight into the destination.
    std::vector<float> acc(size_t(cols) * 4);
    for (int j = cy0; j < cy1; ++j) {
        const Taps& t = yt[size_t(j)];
        std::fill(acc.begin(), acc.end(), 0.f);
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const float wgt = t.weights[k];
            const float* in = mid.data() + size_t(t.first + int(k) - rowFirst) * size_t(cols) * 4;
            for (size_t n = 0; n < acc.size(); ++n) acc[n] += wgt * in[n];
        }
        uint8_t* d = dst.pixAddr(visible.Min.X, dr.Min.Y + j);
        for (int i = 0; i < cols; ++i, d += 4) {
            const float* a = acc.data() + size_t(i) * 4;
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
