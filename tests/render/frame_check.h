// Measuring painted images: where two frames differ, and which pixels hold a colour.
#pragma once

#include <algorithm>
#include <climits>

#include "render/draw.h"
#include "render/image.h"

namespace ov::test {

// A w x h image filled with one colour: the ground tests draw on.
inline Image filled(int w, int h, Color c) {
    Image img(rect(0, 0, w, h));
    fillRect(img, img.bounds(), c);
    return img;
}

// Smallest rectangle holding every pixel where a and b differ; empty when they are equal.
inline Rect diffBox(const Image& a, const Image& b) {
    Rect box{{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
    const Rect r = a.bounds();
    for (int y = r.Min.Y; y < r.Max.Y; ++y)
        for (int x = r.Min.X; x < r.Max.X; ++x)
            if (a.at(x, y) != b.at(x, y)) {
                box.Min.X = std::min(box.Min.X, x);
                box.Min.Y = std::min(box.Min.Y, y);
                box.Max.X = std::max(box.Max.X, x + 1);
                box.Max.Y = std::max(box.Max.Y, y + 1);
            }
    return box.empty() ? Rect{} : box;
}

inline bool sameImage(const Image& a, const Image& b) {
    return a.bounds() == b.bounds() && diffBox(a, b).empty();
}

// Count of pixels of colour c inside r.
inline int countColor(const Image& img, Rect r, Color c) {
    int n = 0;
    for (int y = r.Min.Y; y < r.Max.Y; ++y)
        for (int x = r.Min.X; x < r.Max.X; ++x)
            if (img.at(x, y) == c) ++n;
    return n;
}

// First and one-past-last x of the run of colour c on row y starting at or after x0; {x0, x0}
// when pixel x0.. holds no such run.
inline std::pair<int, int> runOf(const Image& img, int y, int x0, Color c) {
    int x = x0;
    const int end = img.bounds().Max.X;
    while (x < end && img.at(x, y) != c) ++x;
    const int first = x;
    while (x < end && img.at(x, y) == c) ++x;
    return {first, x};
}

}  // namespace ov::test
