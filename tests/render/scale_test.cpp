// Painting at a screen's backing scale: layout, hit testing and scrolling stay in points while
// the frame has scale pixels to the point, drawn at that size rather than enlarged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "frame_check.h"
#include "render/font.h"
#include "render/palette.h"
#include "render/pixel_scale.h"
#include "ui_fixture.h"

namespace ov {
namespace {

using test::readyView;

// A view whose patch notes fill the panel with body text on its flat face.
SessionView notesView() {
    SessionView v = readyView();
    v.NewsBody.clear();
    for (int i = 0; i < 40; ++i)
        v.NewsBody += "Warden, Lamplighter and Cartographer balance changes, part " +
                      std::to_string(i) + ".\n";
    return v;
}

std::unique_ptr<UI> pinnedUI(double scale) {
    auto ui = newUI(1080, 720, scale);
    ui->clockMillis = test::pinnedClock;
    return ui;
}

// Each pixel of img repeated as a factor x factor block: what a layer does with a frame that
// has too few pixels for its screen (at best; a real one also smooths it).
Image nearestUpscale(const Image& img, int factor) {
    const Rect b = img.bounds();
    Image out(rect(0, 0, b.dx() * factor, b.dy() * factor));
    for (int y = 0; y < out.bounds().dy(); ++y)
        for (int x = 0; x < out.bounds().dx(); ++x) out.set(x, y, img.at(x / factor, y / factor));
    return out;
}

// Of the pixels in r that are not the ground colour, the share that are neither the ink nor
// the ground: anti-aliased edge pixels. A glyph drawn at the pixel size has edges one pixel
// wide around twice the strokes; one enlarged from fewer pixels has edges as wide as a source
// pixel, so its share stays as high as the small one's.
double edgeShare(const Image& img, Rect r, Color ground, Color ink) {
    const auto near = [](Color a, Color b) {
        return std::abs(a.R - b.R) + std::abs(a.G - b.G) + std::abs(a.B - b.B) <= 24;
    };
    int marked = 0, edges = 0;
    for (int y = r.Min.Y; y < r.Max.Y; ++y)
        for (int x = r.Min.X; x < r.Max.X; ++x) {
            const Color c = img.at(x, y);
            if (near(c, ground)) continue;
            ++marked;
            if (!near(c, ink)) ++edges;
        }
    return marked ? double(edges) / marked : 1.0;
}

TEST(PixelScaleTest, FramesHaveRoundedPixelSizesForWhatAScreenReports) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double reported;
        double scale;
        int width, height;
    } cases[] = {
        {1, 1, 1080, 720},       {2, 2, 2160, 1440},
        {3, 3, 3240, 2160},      {1.5, 1.5, 1620, 1080},
        {1.25, 1.25, 1350, 900}, {1.33, 1.33, 1436, 958},  // 1436.4 and 957.6, to the nearest pixel
        {0, 1, 1080, 720},                                 // a failed message reads 0
        {nan, 1, 1080, 720},     {-2, 1, 1080, 720},
        {0.5, 1, 1080, 720},     {9, kMaxPixelScale, 4320, 2880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        const double s = paintScale(c.reported);
        EXPECT_EQ(s, c.scale);
        EXPECT_EQ(PixelScale{s}.px(rect(0, 0, 1080, 720)), rect(0, 0, c.width, c.height));
    }
    // A UI takes the same: an odd scale, where edges are rounded one by one.
    auto ui = newUI(1080, 720, 1.33);
    EXPECT_EQ(ui->frame.bounds(), rect(0, 0, 1436, 958));
    EXPECT_EQ(ui->backdrop.bounds(), ui->frame.bounds());
    EXPECT_EQ(ui->playRect, rect(800, 628, 1040, 684)) << "layout stays in points";
    EXPECT_EQ(PixelScale{1.33}.px(ui->playRect), rect(1064, 835, 1383, 910));
}

TEST(PixelScaleTest, ATwoTimesFrameIsTheSameScreenWithTwiceTheDetail) {
    const SessionView v = notesView();
    auto one = pinnedUI(1);
    auto two = pinnedUI(2);
    const Image small = one->Paint(v).clone();
    const Image big = two->Paint(v).clone();
    ASSERT_EQ(big.bounds(), rect(0, 0, 2160, 1440));

    // Everything sits where it does at 1x: each 2 x 2 block of the big frame, averaged, is close
    // to the small frame's pixel (text and resampled art differ only in detail).
    long total = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1080; ++x) {
            const Color s = small.at(x, y);
            int sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const Color b = big.at(2 * x + dx, 2 * y + dy);
                    sum[0] += b.R, sum[1] += b.G, sum[2] += b.B;
                }
            total += std::abs(sum[0] / 4 - s.R) + std::abs(sum[1] / 4 - s.G) +
                     std::abs(sum[2] / 4 - s.B);
        }
    // (About 4 here, mostly where a line of notes breaks a word later; anything painted at the
    // wrong place or size gives several times that.)
    EXPECT_LT(double(total) / (1080.0 * 720 * 3), 6.0) << "mean difference per channel";

    // Text is rasterised at the pixel size, not enlarged: in the notes' body its edges are a
    // much smaller share of the ink than in the small frame or in an enlarged copy of it.
    const Rect body{{620, 196}, {1020, 536}};
    const Rect bigBody{{1240, 392}, {2040, 1072}};
    const double smallShare = edgeShare(small, body, palette::parchmentPale, palette::ink);
    const double enlargedShare =
        edgeShare(nearestUpscale(small, 2), bigBody, palette::parchmentPale, palette::ink);
    const double bigShare = edgeShare(big, bigBody, palette::parchmentPale, palette::ink);
    EXPECT_NEAR(enlargedShare, smallShare, 0.01);
    EXPECT_LT(bigShare, 0.8 * smallShare) << "1x " << smallShare << ", 2x " << bigShare;
}

TEST(PixelScaleTest, FacesAreMadeAtTheScaledSize) {
    const Faces& one = loadFaces(1);
    const Faces& two = loadFaces(2);
    EXPECT_EQ(&loadFaces(2), &two) << "made once per scale";
    ASSERT_NE(two.button, nullptr);
    EXPECT_EQ(ascentPixels(one.button, 0), 20);
    EXPECT_EQ(ascentPixels(two.button, 0), 39) << "Noto Sans Bold at 36 pixels per em";
    const int w1 = textWidth(one.ui, "Your next ascent awaits.");
    const int w2 = textWidth(two.ui, "Your next ascent awaits.");
    // Hinted at its own size: about twice as wide, its advances rounded to its own pixels.
    EXPECT_NEAR(w2, 2 * w1, 0.04 * 2 * w1);
}

TEST(PixelScaleTest, ANewScaleKeepsPointerScrollAndNotes) {
    const SessionView v = notesView();
    auto ui = pinnedUI(1);
    ui->Paint(v);
    ui->SetMouse(900, 650, true);
    ASSERT_TRUE(ui->ScrollNews(280));
    const std::vector<std::string> lines = ui->newsLines;

    EXPECT_TRUE(ui->setScale(2));
    EXPECT_FALSE(ui->setScale(2));
    const Image& frame = ui->Paint(v);
    EXPECT_EQ(frame.bounds(), rect(0, 0, 2160, 1440));
    EXPECT_EQ(ui->newsScroll, 280) << "the same text keeps its place";
    EXPECT_EQ(ui->mouseX, 900);
    EXPECT_TRUE(ui->mouseDown);
    EXPECT_EQ(ui->Hit(900, 650), UI::kHitPlay) << "hit testing stays in points";
    EXPECT_EQ(ui->newsLines, lines) << "short lines break alike at both scales";

    // Painting at 2x from here on is what a UI made at 2x paints.
    auto fresh = pinnedUI(2);
    fresh->Paint(v);
    fresh->SetMouse(900, 650, true);
    fresh->ScrollNews(280);
    EXPECT_TRUE(test::sameImage(fresh->Paint(v), ui->Paint(v)));
}

}  // namespace
}  // namespace ov
