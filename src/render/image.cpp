/*
 * Does the rectangle arithmetic and manages the reference-counted pixel buffer behind image
 * handles. Sub-images point into their parent's buffer and keep its stride, so code that walks
 * pixels must step by stride, not by width.
 */
#include "render/image.h"

#include <algorithm>
#include <cstring>

namespace ov {

Rect rect(int x0, int y0, int x1, int y1) {
    return Rect{{std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::max(y0, y1)}};
}

Rect Rect::intersect(const Rect& o) const {
    Rect r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)},
           {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
    // Disjoint inputs give crossed corners, such as Min.X 20 with Max.X 10; returning zeros makes
    // every empty result compare equal.
    if (r.empty()) return Rect{};
    return r;
}

Rect Rect::inset(int n) const {
    Rect r = *this;
    if (dx() < 2 * n) {
        // For example, 10..15 shrunk by 3 is too narrow (5 < 6) and becomes 12..12.
        r.Min.X = r.Max.X = (Min.X + Max.X) / 2;
    } else {
        r.Min.X += n;
        r.Max.X -= n;
    }
    if (dy() < 2 * n) {
        r.Min.Y = r.Max.Y = (Min.Y + Max.Y) / 2;
    } else {
        r.Min.Y += n;
        r.Max.Y -= n;
    }
    return r;
}

Image::Image(Rect r) {
    r = rect(r.Min.X, r.Min.Y, r.Max.X, r.Max.Y);
    rect_ = r;
    stride_ = size_t(r.dx()) * 4;
    buf_ = std::make_shared<std::vector<uint8_t>>(stride_ * size_t(r.dy()));
    data_ = buf_->data();
}

Color Image::at(int x, int y) const {
    if (!rect_.contains({x, y})) return Color{};
    const uint8_t* p = pixAddr(x, y);
    return Color{p[0], p[1], p[2], p[3]};
}

void Image::set(int x, int y, Color c) {
    if (!rect_.contains({x, y})) return;
    uint8_t* p = pixAddr(x, y);
    p[0] = c.R;
    p[1] = c.G;
    p[2] = c.B;
    p[3] = c.A;
}

Image Image::subImage(Rect r) const {
    Image sub;
    r = r.intersect(rect_);
    if (r.empty()) return sub;
    sub.rect_ = r;
    sub.stride_ = stride_;
    sub.buf_ = buf_;
    // The offset is taken with this image's own origin and stride; the shared buf_ keeps the
    // pixels alive after the parent is gone.
    sub.data_ = data_ + offset(r.Min.X, r.Min.Y);
    return sub;
}

Image Image::clone() const {
    Image c(rect_);
    if (rect_.empty()) return c;
    const size_t rowBytes = size_t(rect_.dx()) * 4;
    // Copied by row because a sub-image's rows lie further apart than the clone's tightly packed
    // ones.
    for (int y = rect_.Min.Y; y < rect_.Max.Y; ++y) std::memcpy(c.row(y), row(y), rowBytes);
    return c;
}

}  // namespace ov
