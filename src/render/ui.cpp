#include "render/ui.h"

#include <cstring>

#include "core/strings.h"
#include "render/backdrop.h"
#include "render/draw.h"
#include "render/font.h"
#include "render/layout.h"
#include "render/palette.h"

namespace ov {

std::unique_ptr<UI> newUI(int w, int h) {
    const Faces& faces = loadFaces();
    auto ui = std::make_unique<UI>();
    ui->w = w;
    ui->h = h;
    ui->frame = Image(rect(0, 0, w, h));
    ui->titleFace = faces.title;
    ui->uiFace = faces.ui;
    ui->smallFace = faces.small;
    ui->buttonFace = faces.button;
    ui->headingFace = faces.heading;
    ui->playRect = layout::playButton(w, h);
    ui->quitRect = layout::quitButton(w, h);
    ui->newsRect = layout::newsPanel(w, h);
    ui->backdrop = ui->makeBackdrop();
    return ui;
}

int UI::Hit(int x, int y) const {
    if (playRect.contains({x, y})) return kHitPlay;
    if (quitRect.contains({x, y})) return kHitQuit;
    return kHitNone;
}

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
    if (backdrop.bounds() == b) {
        const size_t rowBytes = size_t(b.dx()) * 4;
        for (int y = b.Min.Y; y < b.Max.Y; ++y) std::memcpy(img.row(y), backdrop.row(y), rowBytes);
    } else {
        fillRect(img, b, Color{});  // no backdrop: still leave nothing of the last frame
    }
    drawString(img, titleFace, "Orrin Vale", kMargin, kTitleBaseline, cream);
    drawString(img, smallFace, "Gather your party. Climb the burning tower.", kTagline.X,
               kTagline.Y, gold);
    drawString(img, smallFace, "Six classes  /  Four-player raids  /  Solo + AI", kMargin,
               h - kSecondTaglineFromBottom, cream);
    drawString(img, smallFace, "LAUNCHER  " + displayVer(view.LauncherVer), kVersionLabelX,
               kLauncherLabelBaseline, ink);
    if (!view.RemoteVersion.empty())
        drawString(img, smallFace, "LATEST  " + displayVer(view.RemoteVersion), kVersionLabelX,
                   kLatestLabelBaseline, bronzeDark);
    fillRect(img, rect(kRightColumnX, kHeaderRuleY, w - kMargin, kHeaderRuleY + 1), bronze);
    paintNews(img, view);
    paintProgress(img, view);
    paintButtons(img, view);
    const Rect statusClip =
        rect(kMargin, h - kStatusClipTopFromBottom, w - kMargin, h - kStatusClipBottomFromBottom);
    drawStringClip(img, smallFace, view.Status, kMargin, h - kStatusBaselineFromBottom, ink,
                   statusClip);
    return frame;
}

std::string displayVer(std::string_view v) {
    std::string s = trimSpace(v);
    if (s.empty() || s == "dev") return "dev";
    if (s[0] == 'v' || s[0] == 'V') return s;
    return "v" + s;
}

}  // namespace ov
