// 8-bit RGBA images with premultiplied alpha, integer points and rectangles.
//
// Pixels are addressed in the coordinates of the image's rectangle: bounds().Min is the first
// pixel of the first row. An Image is a handle: copies and sub-images share the same pixels
// (a sub-image keeps the parent's coordinates); clone() makes an independent copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ov {

struct Point {
    int X = 0;
    int Y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Min is inside, Max is outside. Build rectangles with rect(), which normalises the corners.
struct Rect {
    Point Min;
    Point Max;

    int dx() const { return Max.X - Min.X; }
    int dy() const { return Max.Y - Min.Y; }
    bool empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
    bool contains(Point p) const {
        return Min.X <= p.X && p.X < Max.X && Min.Y <= p.Y && p.Y < Max.Y;
    }
    // The common part of both rectangles; the zero rectangle when they do not meet.
    Rect intersect(const Rect& o) const;
    // Shrinks each side by n; an axis narrower than 2n collapses to its midpoint.
    Rect inset(int n) const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// The rectangle spanned by two corner points, normalised so that Min <= Max on both axes.
Rect rect(int x0, int y0, int x1, int y1);

// An 8-bit colour. Palette colours are opaque; image pixels are premultiplied.
struct Color {
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;
    uint8_t A = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

class Image {
  public:
    Image() = default;  // empty image, no pixels
    // A new image covering r (normalised first), every byte zero.
    explicit Image(Rect r);

    const Rect& bounds() const { return rect_; }
    // Bytes between the starts of two consecutive rows.
    size_t stride() const { return stride_; }

    // Address of pixel (x, y), 4 bytes R, G, B, A; the caller keeps (x, y) inside bounds().
    uint8_t* pixAddr(int x, int y) { return data_ + offset(x, y); }
    const uint8_t* pixAddr(int x, int y) const { return data_ + offset(x, y); }
    // Start of row y, i.e. the pixel (bounds().Min.X, y); rows hold bounds().dx() pixels.
    uint8_t* row(int y) { return pixAddr(rect_.Min.X, y); }
    const uint8_t* row(int y) const { return pixAddr(rect_.Min.X, y); }

    // Checked pixel access: at() gives a zero colour and set() does nothing outside bounds().
    Color at(int x, int y) const;
    void set(int x, int y, Color c);

    // The part of this image inside r, sharing its pixels and coordinates; empty when r does
    // not meet bounds().
    Image subImage(Rect r) const;
    // A deep copy with the same rectangle.
    Image clone() const;

  private:
    size_t offset(int x, int y) const {
        return size_t(y - rect_.Min.Y) * stride_ + size_t(x - rect_.Min.X) * 4;
    }

    Rect rect_;
    size_t stride_ = 0;
    std::shared_ptr<std::vector<uint8_t>> buf_;
    uint8_t* data_ = nullptr;  // pixel rect_.Min inside *buf_
};

}  // namespace ov
