/*
 * Clips rectangles, rounded shapes and text to a target image and writes their pixels. Square
 * shapes are cut to the bounds and written row by row; rounded ones go as an outline to FreeType,
 * which hands coverage spans back to blendSpans. Plates and frames are composed from these two
 * fills, and text is left to the face.
 */
#include "render/draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>

#include "render/composite.h"

namespace ov {

namespace {

// FreeType's outline rasterizer gives exact area coverage; one library per thread because a
// library must not be used from two threads at once.
struct RasterLibrary {
    FT_Library lib = nullptr;
    RasterLibrary() {
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~RasterLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
};

// Created on a thread's first call and freed when that thread ends; after a failed start it is
// null and roundedFill leaves curved shapes undrawn.
FT_Library rasterLibrary() {
    thread_local RasterLibrary r;
    return r.lib;
}

struct SpanTarget {
    Image* dst;
    Point origin;
    Color color;
};

// FreeType passes x and y relative to the shape's corner, so origin moves them back to image
// coordinates. Nothing checks bounds here: the clip box must keep spans inside the image.
void blendSpans(int y, int count, const FT_Span* spans, void* user) {
    auto* t = static_cast<SpanTarget*>(user);
    for (int i = 0; i < count; ++i) {
        const int x = t->origin.X + spans[i].x;
        blendSpan(t->dst->pixAddr(x, t->origin.Y + y), spans[i].len, t->color, spans[i].coverage);
    }
}

}  // namespace

void fillRect(Image& dst, Rect r, Color c) {
    r = r.intersect(dst.bounds());
    if (r.empty()) return;
    uint8_t* first = dst.pixAddr(r.Min.X, r.Min.Y);
    fillPixels(first, r.dx(), c);
    // Rows are copied one by one because the image's stride can exceed the width of r.
    const size_t rowBytes = size_t(r.dx()) * 4;
    for (int y = r.Min.Y + 1; y < r.Max.Y; ++y)
        std::memcpy(dst.pixAddr(r.Min.X, y), first, rowBytes);
}

void roundedFill(Image& dst, Rect r, Color c, int radius) {
    if (r.empty()) return;
    const int w = r.dx();
    const int h = r.dy();
    // Beyond half the shorter side neighbouring corners would overlap: a 10 x 7 shape asked for 8
    // gets 3.
    const int rad = std::max(0, std::min(radius, std::min(w, h) / 2));
    const Rect visible = r.intersect(dst.bounds());
    if (visible.empty()) return;
    if (rad == 0) {
        // Edges on pixel boundaries are fully covered: a plain blended rectangle.
        for (int y = visible.Min.Y; y < visible.Max.Y; ++y)
            blendSpan(dst.pixAddr(visible.Min.X, y), visible.dx(), c, 255);
        return;
    }
    FT_Library lib = rasterLibrary();
    if (!lib) return;

    // Path in pixels relative to r.Min, y down; corners are quadratic curves whose control
    // point is the rectangle's corner.
    const auto p = [](int x, int y) { return FT_Vector{FT_Pos(x) * 64, FT_Pos(y) * 64}; };
    const char on = FT_CURVE_TAG_ON, conic = FT_CURVE_TAG_CONIC;
    FT_Vector pts[] = {
        p(rad, 0),     p(w - rad, 0), p(w, 0), p(w, rad),     p(w, h - rad), p(w, h),
        p(w - rad, h), p(rad, h),     p(0, h), p(0, h - rad), p(0, rad),     p(0, 0),
    };
    char tags[] = {on, on, conic, on, on, conic, on, on, conic, on, on, conic};
    short contourEnd[] = {short(std::size(pts) - 1)};

    FT_Outline outline{};
    outline.n_contours = 1;
    outline.n_points = short(std::size(pts));
    outline.points = pts;
    outline.tags = tags;
    outline.contours = contourEnd;
    outline.flags = FT_OUTLINE_NONE;

    SpanTarget target{&dst, r.Min, c};
    FT_Raster_Params params{};
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = blendSpans;
    params.user = &target;
    // Shares the outline's coordinates: with r.Min.X at -5 and an image starting at 0 it begins at
    // 5, which blendSpans maps back to column 0.
    params.clip_box = {visible.Min.X - r.Min.X, visible.Min.Y - r.Min.Y, visible.Max.X - r.Min.X,
                       visible.Max.Y - r.Min.Y};
    FT_Outline_Render(lib, &outline, &params);
}

void plate(Image& dst, Rect r, Color face, Color edge, int radius, int inset, int bottomInset) {
    roundedFill(dst, r, edge, radius);
    const Rect inner =
        rect(r.Min.X + inset, r.Min.Y + inset, r.Max.X - inset, r.Max.Y - bottomInset);
    // With radius 8 and inset 2 the face gets 6, so its upper curves end 8 pixels in, level with
    // the edge's.
    roundedFill(dst, inner, face, std::max(0, radius - inset));
}

void strokeRect(Image& dst, Rect r, Color c, int thickness) {
    const int t = thickness <= 0 ? 1 : thickness;
    // Since fillRect copies, a translucent colour stays uniform where the bands overlap.
    fillRect(dst, rect(r.Min.X, r.Min.Y, r.Max.X, r.Min.Y + t), c);
    fillRect(dst, rect(r.Min.X, r.Max.Y - t, r.Max.X, r.Max.Y), c);
    fillRect(dst, rect(r.Min.X, r.Min.Y, r.Min.X + t, r.Max.Y), c);
    fillRect(dst, rect(r.Max.X - t, r.Min.Y, r.Max.X, r.Max.Y), c);
}

void drawString(Image& dst, Face* f, std::string_view text, int x, int y, Color c) {
    if (!f || text.empty()) return;
    f->draw(dst, c, int32_t(x) * 64, int32_t(y) * 64, text);
}

void drawStringClip(Image& dst, Face* f, std::string_view text, int x, int y, Color c, Rect clip) {
    if (!f || text.empty()) return;
    // The sub-image shares dst's pixels and coordinates, so the pen needs no shift and the face's
    // clipping to bounds does the rest.
    Image sub = dst.subImage(clip);
    if (sub.bounds().empty()) return;
    f->draw(sub, c, int32_t(x) * 64, int32_t(y) * 64, text);
}

}  // namespace ov
