/*
 * Exercises the drawing primitives on small images whose ground is one flat colour, so whatever a
 * call paints can be counted or boxed exactly. Each image test paints onto a fresh image and then
 * reads single pixels, counts pixels of one colour, or compares with an unpainted copy. Rectangles
 * are half-open throughout: Min is inside and Max is not, and the expected numbers depend on that.
 */
#include <gtest/gtest.h>

#include "frame_check.h"
#include "render/draw.h"
#include "render/image.h"

namespace ov {
namespace {

using test::countColor;
using test::diffBox;

constexpr Color kRed{200, 0, 0, 255};
constexpr Color kBase{10, 20, 30, 255};

TEST(RectTest, NormalisesInsetsAndIntersects) {
    // The corners are given swapped on both axes, and rect still puts the smaller coordinates in
    // Min.
    EXPECT_EQ(rect(10, 20, 2, 4), (Rect{{2, 4}, {10, 20}}));
    // Each axis is inset by itself. In the third case x runs from -5 to 0, wide enough for two
    // insets of 2, and becomes -3 to -2, while y is only 3 high and collapses to 3 / 2 = 1.
    struct Case {
        Rect r;
        int n;
        Rect want;
    } cases[] = {
        {rect(0, 0, 10, 10), 2, rect(2, 2, 8, 8)},
        {rect(0, 0, 3, 10), 2, rect(1, 2, 1, 8)},  // narrower than 2n: x collapses to the middle
        {rect(-5, 0, 0, 3), 2, rect(-3, 1, -2, 1)},
        {rect(-5, 0, 0, 3), 3, rect(-2, 1, -2, 1)},  // midpoint truncates toward zero
        {rect(0, 0, 4, 4), 2, rect(2, 2, 2, 2)},     // exactly 2n fits
    };
    for (const Case& c : cases) EXPECT_EQ(c.r.inset(c.n), c.want) << c.r.Min.X << "," << c.r.Max.X;
    // These two share only the edge x = 5, which belongs to the second one, so nothing overlaps.
    EXPECT_TRUE(rect(0, 0, 5, 5).intersect(rect(5, 0, 9, 5)).empty());
    EXPECT_EQ(rect(0, 0, 5, 5).intersect(rect(3, -2, 9, 4)), rect(3, 0, 5, 4));
    EXPECT_TRUE(rect(0, 0, 5, 5).contains({4, 0}));
    EXPECT_FALSE(rect(0, 0, 5, 5).contains({5, 0}));
}

TEST(ImageTest, SubImageSharesPixelsAndCoordinates) {
    Image img = test::filled(8, 8, kBase);
    // The request runs to x = 20 but the parent ends at 8, so the bounds are cut to the parent's.
    // They are not moved to 0, 0: the point 4, 4 names the same pixel through either image.
    Image sub = img.subImage(rect(2, 3, 20, 6));
    EXPECT_EQ(sub.bounds(), rect(2, 3, 8, 6));
    sub.set(4, 4, kRed);
    EXPECT_EQ(img.at(4, 4), kRed);
    sub.set(1, 1, kRed);  // outside the sub-image: ignored
    EXPECT_EQ(img.at(1, 1), kBase);
    EXPECT_TRUE(img.subImage(rect(9, 9, 12, 12)).bounds().empty());
    // Unlike a sub-image, a clone has its own pixels, so painting it leaves the source as it was.
    Image copy = img.clone();
    copy.set(0, 0, kRed);
    EXPECT_EQ(img.at(0, 0), kBase);
}

TEST(FillRectTest, PaintsOnlyInsideTheImage) {
    Image img = test::filled(10, 10, kBase);
    // Only x 0 to 2 and y 7 to 9 lie in the image. The box shows where paint landed, and the count
    // of 3 * 3 = 9 shows the box is solid.
    fillRect(img, rect(-5, 7, 3, 40), kRed);
    EXPECT_EQ(diffBox(img, test::filled(10, 10, kBase)), rect(0, 7, 3, 10));
    EXPECT_EQ(countColor(img, img.bounds(), kRed), 9);

    Image untouched = test::filled(10, 10, kBase);
    // Both rectangles touch the image without covering a pixel: one starts at x = 10, just past
    // the last column, and the other ends at 0.
    fillRect(untouched, rect(10, 0, 20, 10), kRed);
    fillRect(untouched, rect(-9, -9, 0, 0), kRed);
    EXPECT_TRUE(test::sameImage(untouched, test::filled(10, 10, kBase)));
}

TEST(StrokeTest, DrawsBandsInsideAndClips) {
    Image img = test::filled(12, 12, kBase);
    strokeRect(img, rect(2, 2, 8, 7), kRed, 0);  // thickness 0 draws 1 pixel
    // A 6 x 5 outline: 2 * 6 + 2 * 3 pixels, corners shared.
    EXPECT_EQ(countColor(img, img.bounds(), kRed), 18);
    EXPECT_EQ(img.at(2, 2), kRed);
    // The last pixel inside, since Max is 8, 7.
    EXPECT_EQ(img.at(7, 6), kRed);
    EXPECT_EQ(img.at(3, 3), kBase);
    EXPECT_EQ(img.at(8, 7), kBase);  // Max is outside

    Image thick = test::filled(6, 6, kBase);
    // The bands are measured from the given rectangle, not from its visible part. They cover -1
    // and 0 on the near sides and 5 and 6 on the far ones, so one ring shows around a bare 4 x 4
    // middle. Clipping before insetting would paint a ring 2 wide.
    strokeRect(thick, rect(-1, -1, 7, 7), kRed, 2);  // partly outside the image
    EXPECT_EQ(countColor(thick, thick.bounds(), kRed), 36 - 16);
    EXPECT_EQ(thick.at(2, 2), kBase);
}

TEST(RoundedFillTest, ClampsRadiusAndKeepsStraightEdgesHard) {
    // 5 x 12 with radius 4 is drawn with radius 5 / 2 = 2.
    Image asked = test::filled(20, 20, kBase), two = test::filled(20, 20, kBase),
          one = test::filled(20, 20, kBase);
    roundedFill(asked, rect(3, 4, 8, 16), kRed, 4);
    roundedFill(two, rect(3, 4, 8, 16), kRed, 2);
    roundedFill(one, rect(3, 4, 8, 16), kRed, 1);
    EXPECT_TRUE(test::sameImage(asked, two));
    // Without this check the match above could also come from a radius that has no effect.
    EXPECT_FALSE(test::sameImage(asked, one));
    // Soft corners, full straight edges, nothing outside the rectangle.
    EXPECT_NE(asked.at(3, 4), kRed);
    EXPECT_NE(asked.at(3, 4), kBase);
    // With radius 2 the corners take columns 3, 4, 6 and 7, so column 5 is the only straight part
    // of the top edge.
    EXPECT_EQ(asked.at(5, 4), kRed);
    EXPECT_EQ(asked.at(3, 10), kRed);
    EXPECT_EQ(diffBox(asked, test::filled(20, 20, kBase)), rect(3, 4, 8, 16));

    Image hard = test::filled(20, 20, kBase);
    roundedFill(hard, rect(3, 4, 8, 16), kRed, 0);
    EXPECT_EQ(countColor(hard, hard.bounds(), kRed), 5 * 12);
    EXPECT_EQ(diffBox(hard, test::filled(20, 20, kBase)), rect(3, 4, 8, 16));

    Image empty = test::filled(20, 20, kBase);
    roundedFill(empty, rect(3, 4, 3, 16), kRed, 2);
    roundedFill(empty, rect(30, 30, 40, 40), kRed, 2);  // outside the image
    EXPECT_TRUE(test::sameImage(empty, test::filled(20, 20, kBase)));

    Image clipped = test::filled(20, 20, kBase);
    // Only the bottom right corner falls in the image. Its curve starts at 5 - 4 = 1, so row 0 and
    // column 0 still reach the full extent and the box stays 5 x 5.
    roundedFill(clipped, rect(-10, -10, 5, 5), kRed, 4);
    EXPECT_EQ(diffBox(clipped, test::filled(20, 20, kBase)), rect(0, 0, 5, 5));
}

TEST(PlateTest, EdgeShowsAsWideAsTheInsets) {
    constexpr Color kFace{0, 180, 0, 255};
    Image img = test::filled(40, 40, kBase);
    // The face spans x 6 to 33 and y 6 to 30: inset by 1 on three sides and by 4 at the bottom,
    // whatever the radius of 6 does at the corners.
    plate(img, rect(5, 5, 35, 35), kFace, kRed, 6, 1, 4);
    // Middle column and row: edge 1 pixel on the left, top and right, 4 at the bottom.
    EXPECT_EQ(img.at(5, 20), kRed);
    EXPECT_EQ(img.at(6, 20), kFace);
    EXPECT_EQ(img.at(20, 5), kRed);
    EXPECT_EQ(img.at(20, 6), kFace);
    EXPECT_EQ(img.at(34, 20), kRed);
    EXPECT_EQ(img.at(33, 20), kFace);
    EXPECT_EQ(img.at(20, 30), kFace);
    for (int y = 31; y < 35; ++y) EXPECT_EQ(img.at(20, y), kRed) << y;

    // Radius 2 with inset 2: the face is a plain rectangle (radius 0), corners included.
    Image square = test::filled(40, 40, kBase);
    // The face's radius is the outer one less the inset, here 2 - 2 = 0. Its corner pixels 7, 7
    // and 32, 32 would be blended if any rounding were left.
    plate(square, rect(5, 5, 35, 35), kFace, kRed, 2, 2, 2);
    EXPECT_EQ(square.at(7, 7), kFace);
    EXPECT_EQ(square.at(32, 32), kFace);
}

}  // namespace
}  // namespace ov
