/*
 * Paints the screen from small session states and checks the pixels of the news panel, progress
 * bar, labels and buttons. The tests fill a SessionView, paint it through the fixture and then
 * sample single colours, measure runs of a colour or compare two frames. Comparing frames that
 * differ in one input isolates what that input draws. The ui object outlives a single paint, so
 * scroll position, pointer and faces carry over from one paint to the next, and tests that loop
 * over cases must set them again. Text layout and the scroll range follow from a paint, which
 * therefore has to come before scrolling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "frame_check.h"
#include "render/draw.h"
#include "render/palette.h"
#include "ui_fixture.h"

namespace ov {
namespace {

using namespace palette;
using test::countColor;
using test::diffBox;
using test::runOf;
using test::ScreenTest;

// The separator goes before every line but the first, so n lines hold n - 1 newlines and no empty
// last line is wrapped. H has a flat bottom, which lets baselines() read the baseline straight
// from the pixels.
std::string manyLines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "\n" : "") + std::string("HHH");
    return s;
}

// Bottom rows (baselines) of the separate text bands inside r where a and b differ.
std::vector<int> baselines(const Image& a, const Image& b, Rect r) {
    std::vector<int> out;
    bool inBand = false;
    // Runs one row past the rectangle: on row Max.Y the inner loop does not start, row stays
    // false, and a band still open at the bottom edge is closed and counted.
    for (int y = r.Min.Y; y <= r.Max.Y; ++y) {
        bool row = false;
        for (int x = r.Min.X; y < r.Max.Y && x < r.Max.X && !row; ++x)
            row = a.at(x, y) != b.at(x, y);
        // The row recorded is the first one without a difference, one below the last painted row,
        // which is the baseline itself for flat-bottomed letters.
        if (inBand && !row) out.push_back(y);
        inBand = row;
    }
    return out;
}

// Rows of column x that hold colour c exactly.
std::pair<int, int> columnRun(const Image& img, int x, int y0, Color c) {
    // Skips other colours from y0 down, so the result is the first run at or below y0. Without
    // such a run both numbers are the image's bottom edge.
    int y = y0;
    while (y < img.bounds().Max.Y && img.at(x, y) != c) ++y;
    const int first = y;
    while (y < img.bounds().Max.Y && img.at(x, y) == c) ++y;
    return {first, y};
}

TEST_F(ScreenTest, NewsPanelHeadingTitleAndRule) {
    SessionView v;
    v.NewsTitle = "HHHH";
    const Image frame = paint(v);
    EXPECT_EQ(frame.at(600, 300), bronze);
    EXPECT_EQ(frame.at(601, 300), bronze);
    EXPECT_EQ(frame.at(602, 300), parchmentPale);
    EXPECT_EQ(frame.at(1038, 300), bronze);
    EXPECT_EQ(frame.at(1037, 300), parchmentPale);
    EXPECT_EQ(frame.at(800, 114), bronze);
    EXPECT_EQ(frame.at(800, 116), parchmentPale);
    EXPECT_EQ(frame.at(800, 550), bronze);
    EXPECT_EQ(frame.at(800, 549), parchmentPale);
    EXPECT_EQ(runOf(frame, 182, 600, tan), (std::pair{620, 1020}));
    EXPECT_EQ(frame.at(700, 183), parchmentPale);

    // Heading and title line are exactly their texts drawn at the stated baseline origins.
    Face* heading = ui->headingFace;
    // Without a face the paint leaves the heading out. Drawing it by hand on that frame must then
    // give the full frame again, which pins text, face, colour and position at once. The face is
    // put back below because the later paints are compared with frames that have the heading.
    ui->headingFace = nullptr;
    Image expected = paint(v);
    drawString(expected, heading, "Patch notes", 620, 148, inkRust);
    EXPECT_TRUE(test::sameImage(frame, expected));
    ui->headingFace = heading;

    SessionView blank = v;
    // Spaces give a title that draws nothing. A title left at its default would not do: as checked
    // further down, it paints the same as "Orrin Vale".
    blank.NewsTitle = "  ";
    Image titled = paint(blank);
    drawStringClip(titled, ui->smallFace, "HHHH", 620, 169, inkMuted, rect(612, 126, 1028, 540));
    EXPECT_TRUE(test::sameImage(frame, titled));
    const Rect title = diffBox(frame, paint(blank));
    EXPECT_EQ(title.Max.Y, 169);  // flat-bottomed letters end on the row above the baseline

    SessionView fallback;
    SessionView named;
    named.NewsTitle = "Orrin Vale";
    EXPECT_TRUE(test::sameImage(paint(fallback), paint(named)));

    SessionView longTitle;
    longTitle.NewsTitle = std::string(200, 'H');
    // The comparison covers the whole frame, so a single title pixel at column 1028 or beyond
    // would push Max.X past the clip edge.
    const Rect clipped = diffBox(paint(blank), paint(longTitle));
    EXPECT_EQ(clipped.Max.X, 1028);
}

TEST_F(ScreenTest, BodyLinesFillTheTextArea) {
    SessionView v;
    const Image empty = paint(v);
    v.NewsBody = manyLines(16);
    const Image frame = paint(v);
    // The rectangle starts below the rule on row 182 and ends left of the scroll bar at column
    // 1033. Otherwise the bar, which 16 lines bring in, would join all the text into one band.
    const std::vector<int> rows = baselines(frame, empty, rect(600, 183, 1030, 552));
    ASSERT_EQ(rows.size(), 15u);  // line 15 would sit at 540, below B - 2
    EXPECT_EQ(rows.front(), 210);
    EXPECT_EQ(rows.back(), 518);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i] - rows[i - 1], 22);
    const Rect body = diffBox(frame, empty).intersect(rect(600, 183, 1030, 552));
    EXPECT_GE(body.Min.X, 620);
    EXPECT_LE(body.Min.X, 622);
    EXPECT_EQ(ui->newsLines.size(), 16u);

    // Scrolled by 12 the first line moves up to 198 and line 15 comes in at 528.
    ASSERT_TRUE(ui->ScrollNews(28));
    EXPECT_EQ(ui->newsScroll, 12);
    const std::vector<int> scrolled = baselines(paint(v), empty, rect(600, 183, 1030, 552));
    ASSERT_EQ(scrolled.size(), 16u);
    EXPECT_EQ(scrolled.front(), 198);
    EXPECT_EQ(scrolled.back(), 528);
}

TEST_F(ScreenTest, ScrollBarFollowsTheContent) {
    // The bar spans rows 196 to 535, 340 in all. The thumb is 340 * 340 / content height,
    // truncated: 16 lines are 352 high and give 328 rows (196 to 524), 40 lines are 880 high and
    // give 131 (196 to 327). That leaves 209 rows of travel, so the full scroll of 540 puts the
    // thumb at 405.
    struct Case {
        int lines;
        int scrollBy;
        int wantMax;
        int thumbTop, thumbEnd;  // rows of the bronze thumb in its middle column; 0, 0: no bar
    } cases[] = {
        {15, 0, 0, 0, 0},          {16, 0, 12, 196, 524},    {40, 0, 540, 196, 327},
        {40, 1000, 540, 405, 536}, {40, 270, 540, 300, 431},  // 196 + 209 * 270 / 540 = 300.5,
                                                              // truncated
    };
    for (const Case& c : cases) {
        SessionView v;
        v.NewsBody = manyLines(c.lines);
        // This paint wraps the new text and sets the scroll range; the calls to ScrollNews below
        // are limited by it.
        paint(v);
        EXPECT_EQ(ui->newsMaxScroll, c.wantMax) << c.lines;
        // Back to the top first: the last three cases share one text, and unchanged text keeps its
        // scroll. Without this the 270 would be added to the 540 left by the case before.
        ui->ScrollNews(-100000);
        ui->ScrollNews(c.scrollBy);
        const Image frame = paint(v);
        if (c.thumbEnd == 0) {
            EXPECT_EQ(countColor(frame, rect(1033, 196, 1036, 536), parchmentPale), 3 * 340)
                << c.lines;
            continue;
        }
        EXPECT_EQ(columnRun(frame, 1034, 190, bronze), (std::pair{c.thumbTop, c.thumbEnd}))
            << c.lines << " scrolled " << c.scrollBy;
        // Samples the end of the bar that the thumb leaves free: the last row when the thumb is at
        // the top, otherwise the first.
        EXPECT_EQ(frame.at(1034, c.thumbTop == 196 ? 535 : 196), tan);  // the track
    }
}

TEST_F(ScreenTest, ErrorGoesAboveTheNotesOnce) {
    SessionView v;
    v.NewsBody = "alpha\nbeta";
    v.Error = "boom";
    paint(v);
    EXPECT_EQ(ui->newsLines, (std::vector<std::string>{"boom", "", "alpha", "beta"}));
    // The notes already contain the error text inside a longer line, so it is not put above them a
    // second time. The blank line here comes from the notes.
    v.NewsBody = "it went boom\n\nalpha";
    paint(v);
    EXPECT_EQ(ui->newsLines, (std::vector<std::string>{"it went boom", "", "alpha"}));

    // Unchanged text keeps the scroll; a new error re-wraps and returns to the top.
    v.NewsBody = manyLines(40);
    v.Error = "";
    paint(v);
    ASSERT_TRUE(ui->ScrollNews(100));
    paint(v);
    EXPECT_EQ(ui->newsScroll, 100);
    v.Error = "launch failed";
    paint(v);
    EXPECT_EQ(ui->newsScroll, 0);
    EXPECT_EQ(ui->newsLines.front(), "launch failed");
}

TEST_F(ScreenTest, ProgressFillWidths) {
    // The inside of the bar is columns 42 to 1037, 996 pixels, and the fill is rounded to the
    // nearest pixel: 0.0005 is 0.498 and gives 0, 0.001 is 0.996 and gives 1. Values above 1 stop
    // at 996, and NaN draws no fill.
    struct Case {
        double progress;
        int fill;
    } cases[] = {
        {0, 0},
        {0.0005, 0},
        {0.001, 1},
        {0.5, 498},
        {1, 996},
        {1.7, 996},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SessionView v;
        v.Progress = c.progress;
        const Image frame = paint(v);
        EXPECT_EQ(frame.at(40, 580), bronze);
        EXPECT_EQ(frame.at(1039, 580), bronze);
        EXPECT_EQ(frame.at(41, 580), tan);
        EXPECT_EQ(countColor(frame, rect(42, 580, 1038, 581), ember), c.fill) << c.progress;
        if (c.fill > 0) {
            EXPECT_EQ(runOf(frame, 580, 42, ember), (std::pair{42, 42 + c.fill})) << c.progress;
        }
        // A full bar has no free pixel after the fill; column 1038 is already outside the counted
        // range.
        if (c.fill < 996) {
            EXPECT_EQ(frame.at(42 + c.fill, 580), tan) << c.progress;
        }
    }
}

TEST_F(ScreenTest, MovingBlockFollowsTheClock) {
    // The clock divided by 8 gives a step t, taken modulo 1106, which is the 996 pixels of the bar
    // plus the block's 110. The block covers 42 + t - 110 up to 42 + t, cut to 42..1038. For t =
    // 500 that is 432 to 542; for t = 1100 only 1032 to 1038 is left; 1106 * 1000 + 200 wraps to
    // 200 and gives 132 to 242.
    struct Case {
        int64_t millis;
        int x0, x1;  // ember run on the bar's middle row; equal: no block
    } cases[] = {
        {0, 42, 42},
        {50 * 8, 42, 92},
        {500 * 8 + 7, 432, 542},  // the remainder of the division by 8 does not move it
        {1100 * 8, 1032, 1038},
        {(1106LL * 1000 + 200) * 8, 132, 242},
    };
    SessionView v;
    v.Progress = -0.5;
    for (const Case& c : cases) {
        test::gClockMillis = c.millis;
        const Image frame = paint(v);
        const int n = countColor(frame, rect(42, 580, 1038, 581), ember);
        EXPECT_EQ(n, c.x1 - c.x0) << c.millis;
        // With no block on the bar runOf would return the image's right edge twice, not the 42, 42
        // of the table, so the count alone covers that case.
        if (n > 0) {
            EXPECT_EQ(runOf(frame, 580, 42, ember), (std::pair{c.x0, c.x1})) << c.millis;
        }
    }
}

TEST_F(ScreenTest, ProgressLabels) {
    SessionView installed;
    installed.LocalVersion = "1.0.60";
    SessionView spelled = installed;
    spelled.ProgressLabel = "Installed  v1.0.60";
    const Image a = paint(installed);
    EXPECT_TRUE(test::sameImage(a, paint(spelled)));
    // Guards the comparison above: two frames that both lack the label would be equal too.
    EXPECT_LT(countColor(a, rect(40, 592, 400, 615), parchment), 360 * 23);

    const Image bare = paint(SessionView{});
    EXPECT_EQ(countColor(bare, rect(40, 592, 1040, 615), parchment), 1000 * 23);

    SessionView same;
    same.LocalVersion = same.RemoteVersion = "v1.0.61";
    EXPECT_EQ(countColor(paint(same), rect(600, 592, 1040, 615), parchment), 440 * 23);

    // Differing only in the leading v still counts as a change; the label ends 40 pixels from
    // the right edge.
    SessionView change;
    change.LocalVersion = "1.0.61";
    change.RemoteVersion = "v1.0.61";
    SessionView noRemote = change;
    noRemote.RemoteVersion.clear();
    const Image changed = paint(change);
    const Rect right = diffBox(changed, paint(noRemote)).intersect(rect(600, 592, 1080, 615));
    EXPECT_FALSE(right.empty());
    EXPECT_LE(right.Max.X, 1040);
    EXPECT_GE(right.Max.X, 1036);
}

// A long left label stops short of the version change (16 pixels before it), or at the bar's
// right end when there is none, instead of running over it and the frame.
TEST_F(ScreenTest, LongProgressLabelIsClipped) {
    const std::string longText = "update game: " + std::string(400, 'W');
    const struct {
        const char* name;
        const char* remote;
    } cases[] = {{"beside the version change", "v1.0.62"}, {"alone", "v1.0.61"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionView bare;
        bare.LocalVersion = "v1.0.61";
        bare.RemoteVersion = c.remote;
        // A single space keeps the label blank; with no label set, the installed version would be
        // shown in its place.
        bare.ProgressLabel = " ";
        SessionView labelled = bare;
        labelled.ProgressLabel = longText;
        const Image withLabel = paint(labelled);
        const Image without = paint(bare);
        // The band is as wide as the window, so a label running too far left or right stays in the
        // measured box and fails the limits below.
        const Rect band = rect(0, 589, 1080, 625);
        const Rect label = diffBox(withLabel, without).intersect(band);
        ASSERT_FALSE(label.empty());
        EXPECT_GE(label.Min.X, 40);  // starts where it always did
        EXPECT_LE(label.Min.X, 42);
        const int changeWidth =
            textWidth(loadFaces().small, "v1.0.61  \u2192  " + std::string(c.remote));
        const int end = bare.LocalVersion == bare.RemoteVersion ? 1040 : 1040 - changeWidth - 16;
        EXPECT_LE(label.Max.X, end);
        EXPECT_GE(label.Max.X, end - 12);  // clipped there, not shortened elsewhere
        // Nothing of the label outside its row.
        EXPECT_EQ(diffBox(withLabel, without).intersect(band), diffBox(withLabel, without));
    }
}

// One pointer state and the look expected of both buttons. Pressing an enabled button lowers its
// label baseline by 2, Play from 662 to 664 and Quit from 660 to 662; a disabled Play stays at 662
// even under a press.
struct ButtonCase {
    const char* name;
    int mx, my;
    bool down, enabled;
    Color playFace, playEdge, playLabel;
    int playBaseline;
    Color quitFace, quitEdge;
    int quitBaseline;
};

TEST_F(ScreenTest, ButtonLooksAndLabelBaselines) {
    const ButtonCase cases[] = {
        {"normal", 0, 0, false, true, ember, emberEdge, cream, 662, parchmentLight, bronze, 660},
        {"play hovered", 920, 656, false, true, emberHot, emberEdge, cream, 662, parchmentLight,
         bronze, 660},
        {"play pressed", 920, 656, true, true, emberPressed, emberEdge, cream, 664, parchmentLight,
         bronze, 660},
        {"disabled under a press", 920, 656, true, false, sand, bronze, inkMuted, 662,
         parchmentLight, bronze, 660},
        {"right edge is outside", 1040, 650, true, true, ember, emberEdge, cream, 662,
         parchmentLight, bronze, 660},
        {"quit hovered", 700, 650, false, true, ember, emberEdge, cream, 662, parchmentPale,
         bronzeDark, 660},
        {"quit pressed", 700, 650, true, true, ember, emberEdge, cream, 662, tan, bronzeDark, 662},
    };
    // Kept here because each case sets both faces to null on the ui and the next one needs them
    // back before its first paint.
    Face* button = ui->buttonFace;
    Face* body = ui->uiFace;
    for (const ButtonCase& c : cases) {
        SessionView v;
        v.PlayEnabled = c.enabled;
        // Given in capitals, yet compared with "Play" below: this spelling is not shown as given.
        v.PlayLabel = "PLAY";
        ui->buttonFace = button;
        ui->uiFace = body;
        ui->SetMouse(c.mx, c.my, c.down);
        const Image frame = paint(v);
        EXPECT_EQ(frame.at(920, 640), c.playFace) << c.name;
        EXPECT_EQ(frame.at(800, 656), c.playEdge) << c.name;
        EXPECT_EQ(frame.at(700, 645), c.quitFace) << c.name;
        EXPECT_EQ(frame.at(650, 656), c.quitEdge) << c.name;

        // The labels are exactly the text drawn centred on the stated baselines. With Play
        // enabled the hints use the body face too, so the Quit label is checked without them.
        ui->buttonFace = nullptr;
        Image expected = paint(v);
        // Play is 240 pixels wide from column 800. The division truncates, so a text 61 wide
        // starts at 800 + 179 / 2 = 889, with the odd pixel left over on the right.
        drawString(expected, button, "Play", 800 + (240 - textWidth(button, "Play")) / 2,
                   c.playBaseline, c.playLabel);
        EXPECT_TRUE(test::sameImage(frame, expected)) << c.name;

        v.PlayEnabled = false;
        ui->buttonFace = button;
        const Image quitFrame = paint(v);
        ui->uiFace = nullptr;
        Image quitExpected = paint(v);
        drawString(quitExpected, body, "Quit", 650 + (134 - textWidth(body, "Quit")) / 2,
                   c.quitBaseline, ink);
        EXPECT_TRUE(test::sameImage(quitFrame, quitExpected)) << c.name;
    }
}

TEST_F(ScreenTest, PressLowersTheButtonFace) {
    SessionView v;
    v.PlayEnabled = true;
    ui->SetMouse(920, 656, false);
    EXPECT_EQ(paint(v).at(920, 681), emberEdge);  // bottom edge 4 pixels: 680..683
    ui->SetMouse(920, 656, true);
    // Row 681 turns from edge to face while row 682 stays edge: the face moves down two rows, as
    // far as the label does.
    EXPECT_EQ(paint(v).at(920, 681), emberPressed);
    EXPECT_EQ(paint(v).at(920, 682), emberEdge);
}

TEST_F(ScreenTest, HintsOnlyWhenPlayIsEnabled) {
    SessionView v;
    const Rect hints = rect(40, 640, 600, 682);
    EXPECT_EQ(countColor(paint(v), hints, parchment), hints.dx() * hints.dy());
    v.PlayEnabled = true;
    const Image frame = paint(v);
    EXPECT_GT(countColor(frame, hints, inkRust), 0);
    EXPECT_GT(countColor(frame, hints, inkMuted), 0);
    // A disabled button looks the same with or without the pointer over it.
    v.PlayEnabled = false;
    const Image away = paint(v);
    ui->SetMouse(900, 650, false);
    EXPECT_TRUE(test::sameImage(away, paint(v)));
}

TEST_F(ScreenTest, CustomPlayLabelsAreShownAsGiven) {
    SessionView v;
    v.PlayEnabled = true;
    v.PlayLabel = "";
    const Image fallback = paint(v);
    v.PlayLabel = "Play";
    EXPECT_TRUE(test::sameImage(fallback, paint(v)));
    // The trailing space is not trimmed. It counts towards the text width, so the visible letters
    // move left.
    v.PlayLabel = "Play ";
    EXPECT_FALSE(test::sameImage(fallback, paint(v)));  // centred differently
}

}  // namespace
}  // namespace ov
