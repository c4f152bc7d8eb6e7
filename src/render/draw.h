// Drawing primitives of the launcher screen. Solid rectangles copy; shapes and text blend.
// All of them clip to the target image and accept an absent (null) face.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "render/font.h"
#include "render/image.h"

namespace ov {

// Copies c into the part of r inside dst.
void fillRect(Image& dst, Rect r, Color c);
// Blends an anti-aliased rectangle covering r exactly, with quadratic corners of the given
// radius (clamped to half the shorter side).
void roundedFill(Image& dst, Rect r, Color c, int radius);
// A bordered panel: r in the edge colour, then the face inset by `inset` on the left, top and
// right and by `bottomInset` at the bottom, with the radius reduced by the inset.
void plate(Image& dst, Rect r, Color face, Color edge, int radius, int inset, int bottomInset);
// An outline of square corners inside r: four bands of the given thickness (at least 1),
// overlapping at the corners.
void strokeRect(Image& dst, Rect r, Color c, int thickness);
// One line of text with its baseline origin at pixel (x, y).
void drawString(Image& dst, Face* f, std::string_view text, int x, int y, Color c);
// As drawString, touching only pixels inside clip.
void drawStringClip(Image& dst, Face* f, std::string_view text, int x, int y, Color c, Rect clip);

// Greedy word wrap of text into lines no wider than maxWidth pixels (a single longer word
// overflows on its own line). Line feeds (and CR LF) separate paragraphs; blank runs inside
// a paragraph become one blank. With an absent face each paragraph stays one line, unchanged.
std::vector<std::string> wrapText(Face* f, std::string_view text, int maxWidth);

}  // namespace ov
