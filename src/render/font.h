// Font faces: one embedded font at one pixel size, 72 dpi, hinted, whole-pixel advances with the
// font's pair kerning, glyphs rasterised anti-aliased. The fonts are ours and trusted; a font
// that does not parse simply gives no face (a null Face*), and every operation below accepts one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "render/image.h"

namespace ov {

class Face {
  public:
    struct Impl;
    explicit Face(std::unique_ptr<Impl> impl);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // The ascent in 26.6 fixed point, rounded up to a whole pixel.
    int32_t ascent() const;
    // Advance width of the text in 26.6: glyph advances plus the kerning between neighbours,
    // each a whole pixel.
    int32_t measure(std::string_view text);
    // Blends the text in colour c over dst with the pen (26.6) on the first glyph's baseline
    // origin. Pixels outside dst.bounds() are never touched.
    void draw(Image& dst, Color c, int32_t penX, int32_t penY, std::string_view text);

  private:
    std::unique_ptr<Impl> impl_;
};

// A face of `size` pixels per em from font file bytes (copied), or null when they do not parse.
// Sizes need not be whole: 14 points on a 1.5x screen is a 21-pixel face, 12 points is 18.
std::unique_ptr<Face> faceFromBytes(std::span<const uint8_t> fontBytes, double size);

// The five faces every UI shares, at one pixel scale. Any of them is null when its font failed
// to parse.
struct Faces {
    Face* title = nullptr;    // Cinzel Bold 40
    Face* heading = nullptr;  // Cinzel Bold 24
    Face* button = nullptr;   // Noto Sans Bold 18
    Face* ui = nullptr;       // Noto Sans Regular 14
    Face* small = nullptr;    // Noto Sans Regular 12
};

// The shared faces for frames painted `scale` pixels to the point (sizes above times scale, so
// glyphs are rasterised and hinted at the size they are shown at). Made on the first call for a
// scale (safe from any thread); later calls return the same faces, which live as long as the
// process.
const Faces& loadFaces(double scale = 1);

// Null-tolerant helpers: an absent face measures 0, and its label ascent is `absent` pixels.
int32_t measureText(Face* f, std::string_view text);
// Width in whole pixels, rounded up.
int textWidth(Face* f, std::string_view text);
int ascentPixels(Face* f, int absent);

}  // namespace ov
