#include "render/backdrop.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame_check.h"
#include "render/embedded.h"
#include "render/palette.h"

namespace ov {
namespace {

using namespace palette;

const std::vector<uint8_t> kJunk(64, 0x42);

TEST(CropTest, KeepsThePanelShapeCentred) {
    struct Case {
        const char* name;
        Rect src;
        int pw, ph;
        Rect want;
    } cases[] = {
        {"square art in the 1080 x 720 panel", rect(0, 0, 1254, 1254), 556, 536,
         rect(0, 23, 1254, 1231)},
        {"same aspect: no cut", rect(0, 0, 1112, 1072), 556, 536, rect(0, 0, 1112, 1072)},
        // kept width 556, difference 445 is odd: each side loses 222, one pixel more is kept
        {"wide art, odd difference", rect(0, 0, 1001, 536), 556, 536, rect(222, 0, 779, 536)},
        {"wide art, offset bounds", rect(10, 5, 1122, 541), 556, 536, rect(288, 5, 844, 541)},
        {"tall art", rect(0, 0, 500, 1000), 556, 536, rect(0, 259, 500, 741)},
    };
    for (const Case& c : cases) EXPECT_EQ(cropToPanel(c.src, c.pw, c.ph), c.want) << c.name;
}

TEST(BackdropTest, FrameLinesPanelAndDividersAt1080x720) {
    const Image img = paintBackdrop(1080, 720, embedded::keyArt(), embedded::emblem());
    ASSERT_EQ(img.bounds(), rect(0, 0, 1080, 720));
    struct Px {
        int x, y;
        Color want;
    } pixels[] = {
        {0, 0, soot},          {7, 360, soot},         {1072, 360, soot},
        {540, 712, soot},      {8, 360, bronzeDark},   {10, 360, bronzeDark},
        {11, 360, parchment},  {540, 706, bronzeDark},  // bottom edge 6 pixels: 706..711
        {13, 360, gold},       {14, 360, gold},        {15, 360, parchment},
        {1066, 360, gold},     {540, 703, gold},       {16, 360, bronze},
        {17, 360, parchment},  {1063, 360, bronze},    {540, 700, bronze},
        {576, 12, bronze},     {576, 555, bronze},     {576, 556, bronze},
        {20, 556, bronze},     {1059, 556, bronze},    {1060, 556, parchment},
        {900, 300, parchment}, {577, 300, parchment},  {580, 600, parchment},
    };
    for (const Px& p : pixels) EXPECT_EQ(img.at(p.x, p.y), p.want) << p.x << "," << p.y;
    // The key art fills the panel: no parchment left inside it.
    EXPECT_EQ(test::countColor(img, rect(20, 20, 576, 556), parchment), 0);
    // The emblem sits in its square and only there.
    const Image noEmblem = paintBackdrop(1080, 720, embedded::keyArt(), kJunk);
    const Rect changed = test::diffBox(img, noEmblem);
    EXPECT_FALSE(changed.empty());
    EXPECT_EQ(changed.intersect(rect(594, 28, 642, 76)), changed);
}

TEST(BackdropTest, UndecodableArtLeavesShadedParchment) {
    const Image img = paintBackdrop(1080, 720, kJunk, embedded::emblem());
    // Row 20: shade 0.8 * (1 - 8/148); parchment 243, 231, 201 keeps about 24.3 %.
    EXPECT_EQ(img.at(300, 20), (Color{59, 56, 48, 255}));
    EXPECT_EQ(img.at(300, 160), parchment);  // no shade from row 160 on
    EXPECT_EQ(img.at(300, 471), parchment);  // bottom shade starts after row E - 85 = 471
    const double k = 84 * 0.82 / 85;         // last panel row, 555
    EXPECT_EQ(img.at(300, 555),
              (Color{uint8_t(243 * (1 - k)), uint8_t(231 * (1 - k)), uint8_t(201 * (1 - k)), 255}));
    EXPECT_EQ(img.at(20, 100), img.at(575, 100));  // the shade is uniform across the panel
    EXPECT_EQ(img.at(576, 300), bronze);
    EXPECT_FALSE(
        test::diffBox(img, paintBackdrop(1080, 720, kJunk, kJunk)).empty());  // emblem drawn
}

TEST(BackdropTest, SmallWindowsDrawWithoutFailing) {
    // At height 184 the panel is empty; below it the panel's corners cross.
    for (auto [w, h] : {std::pair{1080, 184}, {600, 150}, {30, 30}, {1, 1}, {0, 0}}) {
        const Image img = paintBackdrop(w, h, embedded::keyArt(), embedded::emblem());
        EXPECT_EQ(img.bounds(), rect(0, 0, w, h));
    }
    const Image flat = paintBackdrop(1080, 184, embedded::keyArt(), kJunk);
    EXPECT_EQ(flat.at(300, 19), parchment);  // no row shaded, no art scaled
    EXPECT_EQ(flat.at(300, 20), bronze);     // the horizontal divider at h - 164
}

}  // namespace
}  // namespace ov
