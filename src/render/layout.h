// Where things sit on the launcher screen. Pixels, origin at the top left, text positions are
// baseline origins. The screen is laid out for a w x h window: what hangs from the right or the
// bottom edge is given as a distance from that edge, so "FromBottom = 22" means y = h - 22.
#pragma once

#include "render/image.h"

namespace ov::layout {

// The launcher's one window. The session makes the renderer at this size and the host presents
// frames of it.
inline constexpr int kWindowWidth = 1080;
inline constexpr int kWindowHeight = 720;

// Left and right margin of the texts, the progress bar, the patch notes and the buttons.
inline constexpr int kMargin = 40;

// ---- Header: title and taglines on the key art, version labels on the right ----

inline constexpr int kTitleBaseline = 72;  // at x = kMargin
// The first tagline sits 2 pixels right of the title's edge.
inline constexpr Point kTagline{42, 96};
inline constexpr int kSecondTaglineFromBottom = 188;  // at x = kMargin
// Left edge of the header rule and the patch-notes panel.
inline constexpr int kRightColumnX = 600;
inline constexpr int kVersionLabelX = 650;
inline constexpr int kLauncherLabelBaseline = 48;
inline constexpr int kLatestLabelBaseline = 68;
// A 1-pixel rule under the version labels, from kRightColumnX to the right margin.
inline constexpr int kHeaderRuleY = 91;

// ---- Backdrop: the large plate and the two frame lines inside it ----

inline constexpr int kPlateInset = 8;  // from every window edge
inline constexpr int kPlateRadius = 14;
inline constexpr int kPlateEdge = 3;  // left, top and right; the bottom lip is thicker
inline constexpr int kPlateBottomEdge = 6;
// Outer gold line, 2 pixels, and the inner bronze one, 1 pixel: their distance from the left,
// top and right window edges, and from the bottom edge, which sits higher above the lip.
inline constexpr int kGoldLineInset = 13;
inline constexpr int kGoldLineFromBottom = 16;
inline constexpr int kGoldLineWidth = 2;
inline constexpr int kBronzeLineInset = 16;
inline constexpr int kBronzeLineFromBottom = 19;

// ---- Key-art panel and emblem (the backdrop) ----

inline constexpr int kArtLeft = 20;
inline constexpr int kArtTop = 20;
inline constexpr int kArtRight = 576;
// Also where the divider under the art and the patch notes runs.
inline constexpr int kArtFromBottom = 164;
// The divider right of the art starts above the art, on the gold line.
inline constexpr int kArtDividerTop = 12;
// The art is shaded darker under the title and the first tagline (kTopShade at row
// kTopShadeFrom, fading to nothing at kTopShadeTo) and under the second tagline (growing to
// kBottomShade over the last kBottomShadeRows rows).
inline constexpr double kTopShade = 0.8;
inline constexpr int kTopShadeFrom = 12;
inline constexpr int kTopShadeTo = 160;
inline constexpr double kBottomShade = 0.82;
inline constexpr int kBottomShadeRows = 85;
inline constexpr Point kEmblemMin{594, 28};
inline constexpr int kEmblemSize = 48;

// ---- Patch-notes panel ----

inline constexpr int kNewsTop = 114;
inline constexpr int kNewsFromBottom = 168;
// Inside the panel, from its top left corner (and, for the right ends, its right edge).
inline constexpr int kNewsPadding = 20;          // heading, title, rule and text on the left
inline constexpr int kNewsHeadingBaseline = 34;  // "Patch notes"
inline constexpr int kNewsTitleBaseline = 55;
inline constexpr int kNewsTitleClipInset = 12;  // the title line is clipped to the panel less this
inline constexpr int kNewsRuleY = 68;           // 1 pixel high, kNewsPadding in from both sides
inline constexpr int kNewsTextTop = 82;
inline constexpr int kNewsTextFromBottom = 16;
// Wrapping width: the panel's width less the left padding, the scroll bar and room beside it.
inline constexpr int kNewsWrapTrim = 48;
// A line is drawn only with its baseline at least this far inside the text area.
inline constexpr int kNewsLineInside = 2;
// The scroll bar runs from 7 to 4 pixels left of the panel's right edge.
inline constexpr int kScrollBarFromRight = 7;
inline constexpr int kScrollBarWidth = 3;

// ---- Progress bar and the lines under it ----

inline constexpr int kBarFromBottom = 148;  // top edge
inline constexpr int kBarHeight = 16;
inline constexpr int kProgressLabelFromBottom = 112;  // both labels' baseline
inline constexpr int kPlayHintFromBottom = 62;        // "Your next ascent awaits."
inline constexpr int kKeysHintFromBottom = 43;        // "ENTER to play   /   ESC to quit"

// ---- Buttons: Play at the bottom right, Quit left of it on the same centre line ----

inline constexpr int kPlayWidth = 240;
inline constexpr int kPlayHeight = 56;
inline constexpr int kPlayFromBottom = 36;  // bottom edge
inline constexpr int kQuitWidth = 134;
inline constexpr int kQuitHeight = 40;
inline constexpr int kButtonGap = 16;  // between Quit and Play

// ---- Status line along the bottom ----

inline constexpr int kStatusBaselineFromBottom = 22;
inline constexpr int kStatusClipTopFromBottom = 36;
inline constexpr int kStatusClipBottomFromBottom = 14;

// The rectangles of a w x h window.
inline Rect playButton(int w, int h) {
    return rect(w - kMargin - kPlayWidth, h - kPlayFromBottom - kPlayHeight, w - kMargin,
                h - kPlayFromBottom);
}
inline Rect quitButton(int w, int h) {
    const Rect play = playButton(w, h);
    const int top = play.Min.Y + (kPlayHeight - kQuitHeight) / 2;
    return rect(play.Min.X - kButtonGap - kQuitWidth, top, play.Min.X - kButtonGap,
                top + kQuitHeight);
}
inline Rect newsPanel(int w, int h) {
    return rect(kRightColumnX, kNewsTop, w - kMargin, h - kNewsFromBottom);
}
inline Rect progressBar(int w, int h) {
    return rect(kMargin, h - kBarFromBottom, w - kMargin, h - kBarFromBottom + kBarHeight);
}
inline Rect keyArtPanel(int h) { return rect(kArtLeft, kArtTop, kArtRight, h - kArtFromBottom); }
inline Rect emblem() {
    return rect(kEmblemMin.X, kEmblemMin.Y, kEmblemMin.X + kEmblemSize, kEmblemMin.Y + kEmblemSize);
}

}  // namespace ov::layout
