/*
 * Covers text from font bytes to wrapped lines: making faces, measuring, drawing at a baseline
 * with or without a clip, and breaking paragraphs to a width. Measuring and drawing must treat the
 * same string alike, since wrapping and layout rely on the widths. A null face is a valid input
 * everywhere here: it draws nothing, measures 0 and leaves paragraphs unwrapped. Face metrics are
 * in 64ths of a pixel, while textWidth and ascentPixels give whole pixels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_check.h"
#include "render/draw.h"
#include "render/embedded.h"
#include "render/font.h"

namespace ov {
namespace {

constexpr Color kPaper{250, 240, 220, 255};
constexpr Color kInk{20, 10, 5, 255};

TEST(FaceTest, AscentsOfTheLabelFaces) {
    auto button = faceFromBytes(embedded::notoSansBold(), 18);
    auto body = faceFromBytes(embedded::notoSansRegular(), 14);
    ASSERT_TRUE(button && body);
    // The second argument is the answer for a null face, as the last check shows. Since 20 and 15
    // differ from 12, they come from the fonts.
    EXPECT_EQ(ascentPixels(button.get(), 12), 20);
    EXPECT_EQ(ascentPixels(body.get(), 12), 15);
    EXPECT_EQ(button->ascent() % 64, 0);
    EXPECT_EQ(ascentPixels(nullptr, 12), 12);
}

TEST(FaceTest, MeasuresWholePixelsWithPairKerning) {
    // At this size the kerning of "AV" is large enough to survive rounding to whole pixels.
    auto face = faceFromBytes(embedded::notoSansRegular(), 40);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->measure(""), 0);
    EXPECT_EQ(measureText(nullptr, "anything"), 0);
    const int32_t av = face->measure("AV");
    EXPECT_EQ(av % 64, 0);
    EXPECT_GT(face->measure("A"), 0);
    // The pair "AV" is kerned tighter than its letters set apart.
    EXPECT_LT(av, face->measure("A") + face->measure("V"));
    // This pair is not kerned, so its width is exactly the sum of its letters.
    EXPECT_EQ(face->measure("HH"), 2 * face->measure("H"));
}

TEST(FaceTest, CorruptFontGivesNoFaceAndOthersStillWork) {
    std::vector<uint8_t> junk(4096, 0x5a);
    EXPECT_EQ(faceFromBytes(junk, 14), nullptr);
    EXPECT_EQ(faceFromBytes({}, 14), nullptr);
    // Begins like a real font but stops after 100 bytes, so a plausible start is not enough to get
    // a face.
    std::vector<uint8_t> cut(embedded::notoSansRegular().begin(),
                             embedded::notoSansRegular().begin() + 100);
    EXPECT_EQ(faceFromBytes(cut, 14), nullptr);
    // A failed load must leave nothing behind that stops the next one.
    auto good = faceFromBytes(embedded::cinzelBold(), 24);
    ASSERT_TRUE(good);
    EXPECT_GT(good->measure("Patch notes"), 0);
}

TEST(FaceTest, LoadFacesOnceAndSharesThem) {
    const Faces& a = loadFaces();
    const Faces& b = loadFaces();
    // Compares addresses: the second call returns the same object, not an equal copy, so face
    // pointers taken from either call are the same.
    EXPECT_EQ(&a, &b);
    for (Face* f : {a.title, a.heading, a.button, a.ui, a.small}) EXPECT_NE(f, nullptr);
    EXPECT_EQ(ascentPixels(a.button, 12), 20);
    EXPECT_EQ(ascentPixels(a.ui, 12), 15);
}

TEST(DrawStringTest, EmptyTextOrAbsentFaceDrawsNothing) {
    Face* f = loadFaces().ui;
    Image img = test::filled(60, 30, kPaper);
    drawString(img, f, "", 5, 20, kInk);
    drawString(img, nullptr, "Hello", 5, 20, kInk);
    // The clip is the whole image, so only the null face can keep this call from painting.
    drawStringClip(img, nullptr, "Hello", 5, 20, kInk, img.bounds());
    drawStringClip(img, f, "Hello", 5, 20, kInk,
                   rect(100, 100, 200, 200));  // clip misses the image
    EXPECT_TRUE(test::sameImage(img, test::filled(60, 30, kPaper)));
}

TEST(DrawStringTest, PenIsTheBaselineOrigin) {
    Face* f = loadFaces().ui;
    Image img = test::filled(80, 40, kPaper);
    // H has a flat top and flat feet, so the box around the ink gives the baseline and the cap
    // height directly. Max.Y is exclusive: 25 means the last inked row is 24.
    drawString(img, f, "HH", 10, 25, kInk);
    const Rect box = test::diffBox(img, test::filled(80, 40, kPaper));
    EXPECT_EQ(box.Max.Y, 25);       // no descenders: the last inked row is just above the baseline
    EXPECT_EQ(box.Min.Y, 25 - 10);  // cap height of Noto Sans at 14 px
    // The pen is at 10, and the stem may start up to 2 pixels to the right because of the glyph's
    // own side space.
    EXPECT_GE(box.Min.X, 10);
    EXPECT_LE(box.Min.X, 12);
    EXPECT_GT(test::countColor(img, rect(0, 20, 80, 21), kInk), 0);  // stems are fully inked
}

TEST(DrawStringTest, ClipCutsGlyphsAtTheEdge) {
    Face* f = loadFaces().ui;
    Image full = test::filled(80, 40, kPaper), clipped = test::filled(80, 40, kPaper);
    drawString(full, f, "Wide text", 2, 25, kInk);
    // Cuts through the text on three sides: left at 20, right at 40, and below at 22, which is
    // above the baseline at 25.
    const Rect clip = rect(20, 0, 40, 22);
    drawStringClip(clipped, f, "Wide text", 2, 25, kInk, clip);
    EXPECT_EQ(test::diffBox(clipped, test::filled(80, 40, kPaper)).intersect(clip),
              test::diffBox(clipped, test::filled(80, 40, kPaper)));
    // Inside the clip each pixel must equal the unclipped drawing, so clipping may hide parts of a
    // glyph but not move or reshape it. Outside, the paper stays untouched.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x)
            EXPECT_EQ(clipped.at(x, y), clip.contains({x, y}) ? full.at(x, y) : kPaper)
                << x << "," << y;
}

TEST(DrawStringTest, ArrowHasAShapeAndAWidth) {
    Face* f = loadFaces().small;
    Image img = test::filled(40, 20, kPaper);
    drawString(img, f, "\u2192", 2, 14, kInk);
    const Rect box = test::diffBox(img, test::filled(40, 20, kPaper));
    EXPECT_FALSE(box.empty());
    EXPECT_GT(box.dx(), box.dy());  // wider than tall, unlike the empty box of a missing glyph
    // An arrow that was drawn but had no advance would pass the checks above and overlap the next
    // letter.
    EXPECT_GT(textWidth(f, "a\u2192b"), textWidth(f, "ab"));
}

// A one-line label shows a line break as the blank it stands for, in drawing and measuring.
TEST(DrawStringTest, LineBreakInALabelIsABlank) {
    Face* f = loadFaces().small;
    const auto draw = [f](const std::string& text) {
        Image img = test::filled(200, 20, kPaper);
        drawString(img, f, text, 2, 14, kInk);
        return img;
    };
    const Image blank = draw("exit 1 Check log");
    // Shows that the comparison can tell a blank from nothing. Otherwise a line break that was
    // simply dropped would pass below.
    EXPECT_FALSE(test::sameImage(blank, draw("exit 1Check log")));
    for (const std::string text :
         {"exit 1\nCheck log", "exit 1\r\nCheck log", "exit 1\rCheck log"}) {
        // A carriage return and line feed together count as one blank, not two.
        EXPECT_TRUE(test::sameImage(draw(text), blank)) << text;
        EXPECT_EQ(textWidth(f, text), textWidth(f, "exit 1 Check log")) << text;
    }
}

using Lines = std::vector<std::string>;

// A line feed ends a paragraph, with or without a carriage return before it, but a lone carriage
// return is only a blank. Empty text gives no lines at all, while text of blanks gives one empty
// line, and a final line feed adds an empty line after it.
TEST(WrapTextTest, ParagraphsAndBlanks) {
    Face* f = loadFaces().ui;
    struct Case {
        const char* name;
        std::string text;
        Lines want;
    } cases[] = {
        {"empty", "", {}},
        {"crlf", "alpha\r\nbeta", {"alpha", "beta"}},
        {"empty line between", "alpha\n\nbeta", {"alpha", "", "beta"}},
        {"trailing line feed", "alpha\n", {"alpha", ""}},
        {"blank paragraph", "   \t ", {""}},
        {"blank runs", "  alpha  \t beta  ", {"alpha beta"}},
        {"no-break space and lone CR split words", "alpha\u00a0beta\rgamma", {"alpha beta gamma"}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrapText(f, c.text, 1000), c.want) << c.name;
}

TEST(WrapTextTest, GreedyFillAtTheLimit) {
    Face* f = loadFaces().ui;
    // The limit is measured rather than written down, so the test sits exactly on the edge: at
    // this width two words share a line, and one pixel less separates them.
    const int wAB = textWidth(f, "alpha beta");
    EXPECT_EQ(wrapText(f, "alpha beta gamma", wAB),
              (Lines{"alpha beta", "gamma"}));  // exactly fits
    EXPECT_EQ(wrapText(f, "alpha beta gamma", wAB - 1), (Lines{"alpha", "beta", "gamma"}));
    // Narrower than any of the words. A word is never split, so each one takes a line of its own
    // and runs past the limit.
    EXPECT_EQ(wrapText(f, "alpha beta gamma", 3), (Lines{"alpha", "beta", "gamma"}));
    // The long word overflows alone: the word before it is not pulled along, and the one after it
    // starts a new line.
    EXPECT_EQ(wrapText(f, "x incomprehensibilities y", 30),
              (Lines{"x", "incomprehensibilities", "y"}));
}

TEST(WrapTextTest, AbsentFaceKeepsParagraphsWhole) {
    // With nothing to measure, the width of 5 is ignored and the double space survives, since
    // blanks are joined only when words are laid out. Line endings are still removed and the empty
    // paragraph is kept.
    EXPECT_EQ(wrapText(nullptr, "alpha  beta\r\n\ngamma", 5), (Lines{"alpha  beta", "", "gamma"}));
    EXPECT_EQ(wrapText(nullptr, "", 5), Lines{});
}

}  // namespace
}  // namespace ov
