#include <chrono>
#include <cmath>

#include "core/strings.h"
#include "render/draw.h"
#include "render/layout.h"
#include "render/palette.h"
#include "render/pixel_scale.h"
#include "render/ui.h"

namespace ov {

namespace {

constexpr int kLineHeight = 22;
constexpr int kBaselineInSlot = 14;
constexpr int kMinThumb = 24;
constexpr int kBlockWidth = 110;
constexpr int kMillisPerPixel = 8;
constexpr int kButtonRadius = 9;
constexpr int kButtonInset = 2;
constexpr int kAbsentAscent = 12;
// The Quit label sits a pixel lower than centring puts it.
constexpr int kQuitLabelDrop = 1;
// The plates under the patch notes and the bar, and the bar's fill.
constexpr int kNewsRadius = 10;
constexpr int kNewsInset = 2;
constexpr int kNewsBottomInset = 2;
constexpr int kScrollBarRadius = 2;
constexpr int kBarRadius = 6;
constexpr int kBarInset = 1;
constexpr int kBarBottomInset = 2;
constexpr int kBarFillInset = 2;
constexpr int kBarFillRadius = 4;
// Space kept between a clipped progress label and the version change on its right.
constexpr int kLabelGap = 16;

int64_t systemMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct ButtonLook {
    Color face;
    Color edge;
    Color label;
    int bottomInset;
};

}  // namespace

void UI::paintNews(Image& dst, const SessionView& view) {
    using namespace palette;
    using namespace layout;
    const PixelScale p{scale};
    const Rect n = newsRect;
    plate(dst, p.px(n), parchmentPale, bronze, p.px(kNewsRadius), p.px(kNewsInset),
          p.px(kNewsBottomInset));
    const int padded = n.Min.X + kNewsPadding;
    drawString(dst, headingFace, "Patch notes", p.px(padded), p.px(n.Min.Y + kNewsHeadingBaseline),
               inkRust);
    drawStringClip(dst, smallFace, view.NewsTitle.empty() ? "Orrin Vale" : view.NewsTitle,
                   p.px(padded), p.px(n.Min.Y + kNewsTitleBaseline), inkMuted,
                   p.px(n.inset(kNewsTitleClipInset)));
    const Rect rule =
        rect(padded, n.Min.Y + kNewsRuleY, n.Max.X - kNewsPadding, n.Min.Y + kNewsRuleY + 1);
    fillRect(dst, p.px(rule), tan);
    const int left = rule.Min.X, right = rule.Max.X;

    // An error is shown above the notes unless the notes already carry it. Lines break where
    // the face of this scale measures them, so a new scale wraps again, keeping the offset.
    std::string text = view.NewsBody;
    if (!view.Error.empty() && !contains(view.NewsBody, view.Error))
        text = view.Error + "\n\n" + text;
    const bool newText = text != newsSrc;
    if (newText || newsWrapScale_ != scale) {
        newsSrc = std::move(text);
        newsLines = wrapText(uiFace, newsSrc, p.px(n.dx() - kNewsWrapTrim));
        newsWrapScale_ = scale;
        if (newText) newsScroll = 0;
    }

    const int top = std::min(n.Min.Y + kNewsTextTop, n.Max.Y - kNewsTextFromBottom);
    const int bottom = std::max(n.Min.Y + kNewsTextTop, n.Max.Y - kNewsTextFromBottom);
    const int viewH = bottom - top;
    const int64_t contentH = int64_t(kLineHeight) * int64_t(newsLines.size());
    newsMaxScroll = int(std::max<int64_t>(0, contentH - viewH));
    if (newsScroll > newsMaxScroll) newsScroll = newsMaxScroll;

    // Only the slots that can reach the view are visited.
    const Rect clip = p.px(rect(left, top, right, bottom));
    const size_t firstLine = size_t(std::max(0, (newsScroll - kLineHeight) / kLineHeight));
    for (size_t i = firstLine; i < newsLines.size(); ++i) {
        const int64_t y =
            int64_t(top) + int64_t(kLineHeight) * int64_t(i) - newsScroll + kBaselineInSlot;
        if (y > bottom - kNewsLineInside) break;
        if (y < top + kNewsLineInside) continue;
        drawStringClip(dst, uiFace, newsLines[i], p.px(left), p.px(int(y)), ink, clip);
    }

    if (newsMaxScroll > 0) {
        const int barLeft = n.Max.X - kScrollBarFromRight;
        const int barRight = barLeft + kScrollBarWidth;
        roundedFill(dst, p.px(rect(barLeft, top, barRight, bottom)), tan, p.px(kScrollBarRadius));
        const int thumb = int(std::max<int64_t>(kMinThumb, int64_t(viewH) * viewH / contentH));
        const int thumbTop = top + int(int64_t(viewH - thumb) * newsScroll / newsMaxScroll);
        roundedFill(dst, p.px(rect(barLeft, thumbTop, barRight, thumbTop + thumb)), bronze,
                    p.px(kScrollBarRadius));
    }
}

void UI::paintProgress(Image& dst, const SessionView& view) const {
    using namespace palette;
    using namespace layout;
    const PixelScale p{scale};
    const Rect bar = progressBar(w, h);
    plate(dst, p.px(bar), tan, bronze, p.px(kBarRadius), p.px(kBarInset), p.px(kBarBottomInset));
    const Rect in = bar.inset(kBarFillInset);
    const int d = in.dx();
    if (view.Progress < 0) {
        const int64_t m = (clockMillis ? clockMillis() : systemMillis()) / kMillisPerPixel;
        const int64_t period = d + kBlockWidth;
        const int64_t o = ((m % period) + period) % period;
        int x1 = in.Min.X + int(o);
        const int x0 = std::max(in.Min.X, x1 - kBlockWidth);
        x1 = std::min(in.Max.X, x1);
        if (x0 < x1)
            roundedFill(dst, p.px(rect(x0, in.Min.Y, x1, in.Max.Y)), ember, p.px(kBarFillRadius));
    } else if (!std::isnan(view.Progress)) {
        // NaN draws an empty bar: there is no amount to show. The fill is counted in pixels,
        // so a finer screen shows finer steps.
        const Rect inPx = p.px(in);
        const int f = int(std::lround(inPx.dx() * std::min(view.Progress, 1.0)));
        if (f > 0)
            roundedFill(dst, rect(inPx.Min.X, inPx.Min.Y, inPx.Min.X + f, inPx.Max.Y), ember,
                        p.px(kBarFillRadius));
    }

    // A long label (an error, say) is clipped where the version change begins, or at the bar's
    // right end, instead of running over it and the window's frame. Text is measured in pixels
    // of this scale's face, so placement is worked out in pixels.
    const int labelY = p.px(h - kProgressLabelFromBottom);
    int leftEnd = p.px(bar.Max.X);
    if (!view.LocalVersion.empty() && !view.RemoteVersion.empty() &&
        view.LocalVersion != view.RemoteVersion) {
        const std::string change =
            displayVer(view.LocalVersion) + "  \u2192  " + displayVer(view.RemoteVersion);
        const int x = p.px(w - kMargin) - textWidth(smallFace, change);
        drawString(dst, smallFace, change, x, labelY, bronzeDark);
        leftEnd = std::min(leftEnd, x - p.px(kLabelGap));
    }

    std::string left = view.ProgressLabel;
    if (left.empty() && !view.LocalVersion.empty())
        left = "Installed  " + displayVer(view.LocalVersion);
    drawStringClip(dst, smallFace, left, p.px(kMargin), labelY, ink,
                   rect(0, 0, std::max(leftEnd, 0), p.px(h)));
}

namespace {

// A button's plate and its label centred on it, in pixels: centring in points would round the
// label's pixel width away. `drop` moves the label down (points).
void paintButton(Image& dst, const PixelScale& p, Rect button, const ButtonLook& look, Face* face,
                 const std::string& label, int drop) {
    const Rect b = p.px(button);
    const int bottomInset = p.px(look.bottomInset);
    plate(dst, b, look.face, look.edge, p.px(kButtonRadius), p.px(kButtonInset), bottomInset);
    const int tw = textWidth(face, label);
    const int a = ascentPixels(face, p.px(kAbsentAscent));
    const int x = b.Min.X + (b.dx() - tw) / 2;
    const int y = b.Min.Y + (b.dy() + a) / 2 - bottomInset + p.px(drop);
    drawString(dst, face, label, x, y, look.label);
}

}  // namespace

void UI::paintButtons(Image& dst, const SessionView& view) const {
    using namespace palette;
    using namespace layout;
    const PixelScale p{scale};
    if (view.PlayEnabled) {
        drawString(dst, uiFace, "Your next ascent awaits.", p.px(kMargin),
                   p.px(h - kPlayHintFromBottom), inkRust);
        drawString(dst, smallFace, "ENTER to play   /   ESC to quit", p.px(kMargin),
                   p.px(h - kKeysHintFromBottom), inkMuted);
    }

    std::string label = view.PlayLabel.empty() ? "PLAY" : view.PlayLabel;
    if (label == "PLAY") label = "Play";
    const bool overPlay = playRect.contains({mouseX, mouseY});
    ButtonLook play{sand, bronze, inkMuted, 4};
    if (view.PlayEnabled) {
        if (!overPlay)
            play = {ember, emberEdge, cream, 4};
        else if (!mouseDown)
            play = {emberHot, emberEdge, cream, 4};
        else
            play = {emberPressed, emberEdge, cream, 2};
    }
    paintButton(dst, p, playRect, play, buttonFace, label, 0);

    const bool overQuit = quitRect.contains({mouseX, mouseY});
    ButtonLook quit{parchmentLight, bronze, ink, 4};
    if (overQuit)
        quit = mouseDown ? ButtonLook{tan, bronzeDark, ink, 2}
                         : ButtonLook{parchmentPale, bronzeDark, ink, 4};
    paintButton(dst, p, quitRect, quit, uiFace, "Quit", kQuitLabelDrop);
}

}  // namespace ov
