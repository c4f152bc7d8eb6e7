// Points to pixels. The screen is laid out in points (1080 x 720 for the launcher window) and
// painted in pixels, `factor` of them to the point: 2 on a Retina screen, 1 elsewhere, and
// whatever else a screen reports. Edges are mapped one by one, rounded to the nearest pixel
// (halves away from zero), so rectangles that touch in points still touch in pixels and the
// frame is round(w x factor) by round(h x factor) pixels. At factor 1 every mapping is exact.
#pragma once

#include <cmath>

#include "render/image.h"

namespace ov {

struct PixelScale {
    double factor = 1;

    // A position or a length (a radius, an inset, a line's thickness).
    int px(int points) const { return int(std::lround(points * factor)); }
    int px(double points) const { return int(std::lround(points * factor)); }
    Rect px(Rect r) const { return rect(px(r.Min.X), px(r.Min.Y), px(r.Max.X), px(r.Max.Y)); }
};

// The factor a frame is painted at for what a screen reports: 1 for anything that is not a
// sane number (a failed message reads 0), else the report kept between 1 and kMaxPixelScale.
// Below 1 text would be unreadable; far above, one frame would take hundreds of megabytes.
inline constexpr double kMaxPixelScale = 4;
inline double paintScale(double reported) {
    if (!(reported >= 1)) return 1;  // also NaN
    return reported > kMaxPixelScale ? kMaxPixelScale : reported;
}

}  // namespace ov
