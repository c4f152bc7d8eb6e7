/*
 * Checks the launcher screen by painting views through a UI and comparing whole frames. Most
 * painting tests render two views that differ in one field and take the box around the changed
 * pixels, which shows where that field is drawn without fixing the shape of its glyphs. Other
 * tests set UI members directly, such as the scroll position or the faces, to reach a state
 * without going through a view. Layout rectangles are half-open, so hit testing and clipping leave
 * out the right and bottom edges.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame_check.h"
#include "render/draw.h"
#include "render/font.h"
#include "render/palette.h"
#include "ui_fixture.h"

namespace ov {
namespace {

using namespace palette;
using test::countColor;
using test::diffBox;
using test::ScreenTest;

// Blanks are trimmed first, no-break spaces included, and nothing left means "dev". A v or V in
// front is kept and anything else gets a v. Only the exact lower-case "dev" is exempt, so "Dev"
// becomes "vDev".
TEST(DisplayVerTest, Forms) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "dev"},      {" \t ", "dev"},         {"dev", "dev"},
        {" dev ", "dev"}, {" 1.0.61 ", "v1.0.61"}, {"v1.0.61", "v1.0.61"},
        {"V2", "V2"},     {"Dev", "vDev"},         {"\u00a01.2\u00a0", "v1.2"},
    };
    for (const Case& c : cases) EXPECT_EQ(displayVer(c.in), c.want) << '"' << c.in << '"';
}

TEST_F(ScreenTest, LayoutAndHitTesting) {
    EXPECT_EQ(ui->playRect, rect(800, 628, 1040, 684));
    EXPECT_EQ(ui->quitRect, rect(650, 636, 784, 676));
    EXPECT_EQ(ui->newsRect, rect(600, 114, 1040, 552));
    struct Case {
        // 1 is Play, 2 is Quit and 0 is neither. The points sit on both sides of the edges: 1039,
        // 683 is Play's last pixel, x = 1040 and y = 684 are already outside, and x = 784 falls in
        // the gap between the buttons.
        int x, y, want;
    } cases[] = {
        {800, 628, 1}, {1039, 683, 1}, {1040, 660, 0}, {900, 684, 0}, {784, 660, 0},
        {783, 660, 2}, {650, 636, 2},  {649, 650, 0},  {700, 676, 0}, {0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ui->Hit(c.x, c.y), c.want) << c.x << "," << c.y;
    // Hit does not care whether Play is enabled: nothing in the UI records that.
    ui->Paint(SessionView{});
    EXPECT_EQ(ui->Hit(900, 650), 1);
}

TEST_F(ScreenTest, SharesTheProcessFaces) {
    const Faces& faces = loadFaces();
    EXPECT_EQ(ui->titleFace, faces.title);
    EXPECT_EQ(ui->headingFace, faces.heading);
    EXPECT_EQ(ui->buttonFace, faces.button);
    EXPECT_EQ(ui->uiFace, faces.ui);
    EXPECT_EQ(ui->smallFace, faces.small);
    // A UI of another size still points at the same face, so faces do not belong to a single UI.
    EXPECT_EQ(newUI(400, 300)->uiFace, faces.ui);
}

TEST(SmallWindowTest, CrossedCornersAreNormalisedAndPaint) {
    auto small = newUI(300, 150);
    // The buttons hang from the bottom right corner: 300 - 280 = 20 and 150 - 92 = 58, the same
    // distances that give 800 and 628 in a 1080 x 720 window.
    EXPECT_EQ(small->playRect, rect(20, 58, 260, 114));
    // The panel's left and top stay at 600 and 114, while its right is 300 - 40 = 260 and its
    // bottom 150 - 168 = -18. Both pairs are crossed, and normalising swaps them, so the panel
    // ends up partly outside the window.
    EXPECT_EQ(small->newsRect, rect(260, -18, 600, 114));
    SessionView v = test::readyView();
    // One word with no place to break, then a long run of empty lines, so the text outgrows the
    // panel in both directions.
    v.NewsBody = std::string(2000, 'x') + "\n" + std::string(50, '\n') + "tail";
    v.Progress = -1;
    for (auto [w, h] : {std::pair{300, 150}, {1, 1}, {0, 0}, {700, 200}}) {
        auto ui = newUI(w, h);
        EXPECT_EQ(ui->Paint(v).bounds(), rect(0, 0, w, h));
        EXPECT_GE(ui->newsMaxScroll, 0);
        // Far more than the text can scroll, so the second paint starts from the clamped end
        // position.
        ui->ScrollNews(1 << 20);
        EXPECT_EQ(ui->Paint(v).bounds(), rect(0, 0, w, h));
    }
}

TEST_F(ScreenTest, ScrollNewsClampsToTheLastPaintedMaximum) {
    struct Case {
        int from, max, delta, want;
        bool changed;
    } cases[] = {
        {0, 0, 28, 0, false},   {20, 30, 28, 30, true},  {20, 30, -28, 0, true},
        {0, 30, -28, 0, false}, {30, 30, 28, 30, false}, {5, 30, 10, 15, true},
    };
    // The result tells whether the position moved, not whether the delta was used in full: 20 + 28
    // stops at 30 and reports true, while 30 + 28 stays at 30 and reports false.
    for (const Case& c : cases) {
        ui->newsScroll = c.from;
        ui->newsMaxScroll = c.max;
        EXPECT_EQ(ui->ScrollNews(c.delta), c.changed) << c.from << "+" << c.delta;
        EXPECT_EQ(ui->newsScroll, c.want) << c.from << "+" << c.delta;
    }
}

TEST_F(ScreenTest, SetMouseReportsChanges) {
    // The pointer starts at 0, 0 with the button up, so this repeats the current state. Each later
    // call builds on the one before it, and the order matters.
    EXPECT_FALSE(ui->SetMouse(0, 0, false));
    EXPECT_TRUE(ui->SetMouse(5, 0, false));
    EXPECT_TRUE(ui->SetMouse(5, 6, false));
    EXPECT_TRUE(ui->SetMouse(5, 6, true));
    EXPECT_FALSE(ui->SetMouse(5, 6, true));
    EXPECT_EQ(ui->mouseX, 5);
    EXPECT_EQ(ui->mouseY, 6);
    EXPECT_TRUE(ui->mouseDown);
}

TEST_F(ScreenTest, SameViewPaintsTheSameFrame) {
    for (SessionView v : {test::readyView(), SessionView{}}) {
        const Image first = paint(v);
        EXPECT_TRUE(test::sameImage(first, paint(v)));
    }
    SessionView busy = test::readyView();
    busy.Progress = -1;
    // Set once before both paints, so passing time cannot account for a difference.
    test::gClockMillis = 123456;
    EXPECT_TRUE(test::sameImage(paint(busy), paint(busy)));
    // Because the result refers to that one frame, a caller that wants to keep a picture must copy
    // it before painting again.
    EXPECT_EQ(&ui->Paint(busy), &ui->frame);  // always the UI's own frame
}

TEST_F(ScreenTest, TitleSitsOnItsBaseline) {
    const SessionView v = test::readyView();
    const Image with = paint(v);
    Face* title = ui->titleFace;
    // Taking the face away removes the title alone. Drawing it by hand at 40, 72 must then give
    // back the full frame, pixel for pixel, which also means nothing is painted over the title
    // later.
    ui->titleFace = nullptr;
    Image expected = paint(v);
    EXPECT_FALSE(test::sameImage(with, expected));
    drawString(expected, title, "Orrin Vale", 40, 72, cream);
    EXPECT_TRUE(test::sameImage(with, expected));
}

TEST_F(ScreenTest, VersionLabelsAndHeaderRule) {
    SessionView v;
    const Image none = paint(v);
    v.RemoteVersion = "2.0";
    const Rect latest = diffBox(none, paint(v));
    EXPECT_FALSE(latest.empty());
    // A box equal to its own intersection with the row lies wholly inside that row.
    EXPECT_EQ(latest.intersect(rect(650, 55, 1040, 72)), latest);
    // Without a remote version the label's row is bare plate.
    EXPECT_EQ(countColor(none, rect(650, 55, 900, 72), parchment), 250 * 17);

    // These views must paint like the default one. Only a real version changes the frame, and only
    // within its own row.
    SessionView dev;
    dev.LauncherVer = "dev";
    SessionView blank;
    blank.LauncherVer = "  ";
    SessionView real;
    real.LauncherVer = "1.0.61";
    EXPECT_TRUE(test::sameImage(none, paint(dev)));
    EXPECT_TRUE(test::sameImage(none, paint(blank)));
    const Rect launcher = diffBox(none, paint(real));
    EXPECT_EQ(launcher.intersect(rect(650, 35, 1040, 52)), launcher);

    // The rule covers x 600 to 1039 in row 91. The pixels just past either end, and the one below,
    // are plain plate.
    EXPECT_EQ(none.at(600, 91), bronze);
    EXPECT_EQ(none.at(1039, 91), bronze);
    EXPECT_EQ(none.at(1040, 91), parchment);
    EXPECT_EQ(none.at(599, 91), parchment);
    EXPECT_EQ(none.at(700, 92), parchment);
}

TEST_F(ScreenTest, StatusLineIsClipped) {
    SessionView v;
    const Image none = paint(v);
    // Far wider than the window, so the line must be cut. Ink in the last column before x = 1040
    // shows it is cut at the margin, not shortened earlier.
    v.Status = std::string(300, 'W') + "gjpqy";
    const Rect status = diffBox(none, paint(v));
    EXPECT_EQ(status.intersect(rect(40, 684, 1040, 706)), status);
    EXPECT_EQ(status.Max.X, 1040);
    EXPECT_GE(status.Min.X, 40);
}

TEST_F(ScreenTest, AbsentFacesDrawNoTextAndFailNothing) {
    const SessionView full = test::readyView();
    const Image withText = paint(full);
    ui->titleFace = ui->headingFace = ui->buttonFace = ui->uiFace = ui->smallFace = nullptr;
    // Panels depend on the rest of the view, so emptying only the texts gives the frame that a
    // full view without faces must match.
    SessionView bare = full;  // same panels, no texts
    bare.NewsTitle = bare.NewsBody = bare.Status = bare.ProgressLabel = bare.PlayLabel = "";
    bare.LocalVersion = bare.RemoteVersion = bare.LauncherVer = "";
    const Image textless = paint(full);
    EXPECT_TRUE(test::sameImage(textless, paint(bare)));
    EXPECT_FALSE(test::sameImage(textless, withText));
    // Wrapping without a face keeps each paragraph as one line.
    EXPECT_EQ(ui->newsLines, (std::vector<std::string>{}));
    // The last view painted was the bare one, whose empty body left no lines. The full view has to
    // be painted again before its lines can be read.
    ui->Paint(full);
    EXPECT_EQ(ui->newsLines, (std::vector<std::string>{"Fixes", "\u2022 One", "\u2022 Two"}));
}

}  // namespace
}  // namespace ov
