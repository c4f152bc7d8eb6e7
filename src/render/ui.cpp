/*
 * Holds the launcher's window state and paints its frames. Rectangles are fixed once in points,
 * while faces, frame and backdrop are rebuilt whenever the scale changes. Each paint copies the
 * backdrop into the frame and draws texts, panels and buttons over it. Pointer and scroll calls
 * only store values and report a change; the next paint shows them.
 */
#include "render/ui.h"

#include <cstring>

#include "core/strings.h"
#include "render/backdrop.h"
#include "render/draw.h"
#include "render/font.h"
#include "render/layout.h"
#include "render/palette.h"
#include "render/pixel_scale.h"

namespace ov {

std::unique_ptr<UI> newUI(int w, int h, double scale) {
    auto ui = std::make_unique<UI>();
    // The size must be set before setScale runs, since the frame's pixel size is worked out from
    // it.
    ui->w = w;
    ui->h = h;
    ui->playRect = layout::playButton(w, h);
    ui->quitRect = layout::quitButton(w, h);
    ui->newsRect = layout::newsPanel(w, h);
    ui->scale = 0;  // so that setScale paints whatever it is given
    ui->setScale(scale);
    return ui;
}

bool UI::setScale(double pixelsPerPoint) {
    const double s = paintScale(pixelsPerPoint);
    // Compared after clamping, so going from a reported 5 to 8 changes nothing: both paint at 4.
    if (s == scale) return false;
    scale = s;
    const Faces& faces = loadFaces(s);
    titleFace = faces.title;
    uiFace = faces.ui;
    smallFace = faces.small;
    buttonFace = faces.button;
    headingFace = faces.heading;
    const PixelScale p{s};
    frame = Image(rect(0, 0, p.px(w), p.px(h)));
    backdrop = makeBackdrop();
    return true;
}

int UI::Hit(int x, int y) const {
    if (playRect.contains({x, y})) return kHitPlay;
    if (quitRect.contains({x, y})) return kHitQuit;
    return kHitNone;
}

// The limit comes from the last paintNews, so before the first paint it is 0 and nothing scrolls.
// With offset 90 and limit 100, a delta of 22 stops at 100 and returns true; repeating it returns
// false.
bool UI::ScrollNews(int delta) {
    int n = newsScroll + delta;
    if (n < 0) n = 0;
    if (n > newsMaxScroll) n = newsMaxScroll;
    if (n == newsScroll) return false;
    newsScroll = n;
    return true;
}

bool UI::SetMouse(int x, int y, bool down) {
    const bool changed = x != mouseX || y != mouseY || down != mouseDown;
    mouseX = x;
    mouseY = y;
    mouseDown = down;
    return changed;
}

const Image& UI::Paint(const SessionView& view) {
    using namespace palette;
    using namespace layout;
    Image& img = frame;
    const Rect b = img.bounds();
    // Equal bounds keep the row copies, four bytes a pixel, inside both images.
    if (backdrop.bounds() == b) {
        const size_t rowBytes = size_t(b.dx()) * 4;
        for (int y = b.Min.Y; y < b.Max.Y; ++y) std::memcpy(img.row(y), backdrop.row(y), rowBytes);
    } else {
        fillRect(img, b, Color{});  // no backdrop: still leave nothing of the last frame
    }
    const PixelScale p{scale};
    drawString(img, titleFace, "Orrin Vale", p.px(kMargin), p.px(kTitleBaseline), cream);
    drawString(img, smallFace, "Gather your party. Climb the burning tower.", p.px(kTagline.X),
               p.px(kTagline.Y), gold);
    drawString(img, smallFace, "Six classes  /  Four-player raids  /  Solo + AI", p.px(kMargin),
               p.px(h - kSecondTaglineFromBottom), cream);
    drawString(img, smallFace, "LAUNCHER  " + displayVer(view.LauncherVer), p.px(kVersionLabelX),
               p.px(kLauncherLabelBaseline), ink);
    // Checked here because displayVer would turn an empty tag into "dev".
    if (!view.RemoteVersion.empty())
        drawString(img, smallFace, "LATEST  " + displayVer(view.RemoteVersion),
                   p.px(kVersionLabelX), p.px(kLatestLabelBaseline), bronzeDark);
    fillRect(img, p.px(rect(kRightColumnX, kHeaderRuleY, w - kMargin, kHeaderRuleY + 1)), bronze);
    paintNews(img, view);
    paintProgress(img, view);
    paintButtons(img, view);
    // In a 720-point-high window the clip spans y 684 to 706 around the baseline at 698, so a long
    // status is cut at the right margin.
    const Rect statusClip =
        rect(kMargin, h - kStatusClipTopFromBottom, w - kMargin, h - kStatusClipBottomFromBottom);
    drawStringClip(img, smallFace, view.Status, p.px(kMargin), p.px(h - kStatusBaselineFromBottom),
                   ink, p.px(statusClip));
    return frame;
}

std::string displayVer(std::string_view v) {
    std::string s = trimSpace(v);
    if (s.empty() || s == "dev") return "dev";
    if (s[0] == 'v' || s[0] == 'V') return s;
    return "v" + s;
}

}  // namespace ov
