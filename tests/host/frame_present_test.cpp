// Frame presentation: the pixel copy, and the CoreGraphics calls around it, checked with
// recording stand-ins for the six functions.
#include "host/frame_present.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_app.h"
#include "host/objc_bridge.h"
#include "host/standin/platform.h"
#include "host/standin/scripted_backend.h"

namespace ov {
namespace {

// Source bytes that differ from pixel to pixel and from channel to channel.
Image patterned(int w, int h) {
    Image img(rect(0, 0, w, h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Pixel 1 gets v = 4 and the colour (4, 5, 6, 1). The colour channels wrap at 256 and
            // so repeat every 64 pixels, but alpha wraps at 251: pixel 64 is (0, 1, 2, 64), not a
            // copy of pixel 0. A whole pixel recurs only after 64 * 251 = 16064, which exposes
            // shifted rows.
            const int v = (y * w + x) * 4;
            img.set(x, y,
                    Color{uint8_t(v), uint8_t(v + 1), uint8_t(v + 2), uint8_t((v / 4) % 251)});
        }
    }
    return img;
}

// What copyBGRA must have written for the i-th pixel of a packed source.
std::vector<uint8_t> swapped(const Image& src, int px) {
    // With w = 3, pixel 4 is column 1 of row 1, counted from the image's own Min corner. An empty
    // source must not get here, since w would be 0 and is divided by.
    const int w = src.bounds().dx();
    Color c = src.at(src.bounds().Min.X + px % w, src.bounds().Min.Y + px / w);
    return {c.B, c.G, c.R, c.A};
}

TEST(CopyBGRA, FullFrameWritesEveryByteSwapped) {
    Image src = patterned(kFrameWidth, kFrameHeight);
    std::vector<uint8_t> dst(kFrameBytes, 0xAB);
    copyBGRA(dst, src);
    // Mismatches are counted and checked once, so a broken copy gives one failure instead of up to
    // three million.
    size_t wrong = 0;
    for (size_t px = 0; px < kFrameBytes / 4; ++px) {
        std::vector<uint8_t> want = swapped(src, int(px));
        for (int k = 0; k < 4; ++k) wrong += dst[px * 4 + k] != want[k];
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(CopyBGRA, SizesThatDoNotMatch) {
    struct Case {
        const char* name;
        int w, h;
        size_t dstBytes;
        size_t written;  // bytes expected from the source; the rest keep the fill
    };
    // The copy stops at whichever side ends first, in whole pixels. A 3 x 2 source gives 24 bytes
    // and leaves 40 of the 64 alone; 40 bytes take 10 of the 100 source pixels; 10 bytes have room
    // for two pixels, so 8 are written and 2 keep the fill.
    const Case cases[] = {
        {"smaller source", 3, 2, 64, 24},
        {"larger source", 10, 10, 40, 40},
        {"destination ends inside a pixel", 4, 4, 10, 8},
        {"empty source", 0, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image src = patterned(c.w, c.h);
        std::vector<uint8_t> dst(c.dstBytes, 0xAB);
        copyBGRA(dst, src);
        for (size_t i = 0; i < dst.size(); ++i) {
            // i / 4 is the pixel and i % 4 the channel. Testing i against written first also keeps
            // swapped() from being called for the empty source.
            const uint8_t want = i < c.written ? swapped(src, int(i / 4))[i % 4] : 0xAB;
            ASSERT_EQ(dst[i], want) << "byte " << i;
        }
    }
}

TEST(CopyBGRA, SubImageReadsItsOwnRowsThroughTheStride) {
    Image parent = patterned(8, 8);
    Image sub = parent.subImage(rect(2, 3, 5, 5));  // 3 x 2 pixels, stride of 8 pixels
    std::vector<uint8_t> dst(3 * 2 * 4);
    copyBGRA(dst, sub);
    for (int px = 0; px < 6; ++px) {
        // Pixel 3 must come from (2, 4) in the parent, the start of the second row. A copy that
        // ignored the stride would read on to (5, 3).
        Color c = parent.at(2 + px % 3, 3 + px / 3);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + px * 4, dst.begin() + px * 4 + 4),
                  (std::vector<uint8_t>{c.B, c.G, c.R, c.A}))
            << "pixel " << px;
    }
}

// Recording CoreGraphics.
struct CGLog {
    // Creations and releases are counted apart, so a leak and a double release both show as
    // unequal totals.
    int spacesCreated = 0, spacesReleased = 0, contexts = 0, contextsReleased = 0, images = 0,
        imagesReleased = 0;
    std::vector<const void*> buffers;
    bool failContext = false, failImage = false;
    size_t w = 0, h = 0, bpc = 0, bpr = 0;
    uint32_t info = 0;
    void* space = nullptr;
    void* spaceGiven = nullptr;
};
CGLog cgLog;
// Only the addresses matter: they serve as distinct handles that the release functions can
// recognise.
char fakeSpace, fakeContext, fakeImage;

CoreGraphicsAPI recordingCG() {
    CoreGraphicsAPI cg;
    cg.createDeviceRGB = [] {
        ++cgLog.spacesCreated;
        return static_cast<void*>(&fakeSpace);
    };
    cg.releaseColorSpace = [](void* s) {
        EXPECT_EQ(s, &fakeSpace);
        ++cgLog.spacesReleased;
    };
    cg.createBitmapContext = [](void* data, size_t w, size_t h, size_t bpc, size_t bpr, void* space,
                                uint32_t info) -> void* {
        // Recorded before the failure switch is read, so a refused context still adds to buffers
        // but not to contexts.
        cgLog.buffers.push_back(data);
        cgLog.w = w, cgLog.h = h, cgLog.bpc = bpc, cgLog.bpr = bpr, cgLog.info = info,
        cgLog.spaceGiven = space;
        if (cgLog.failContext) return nullptr;
        ++cgLog.contexts;
        return &fakeContext;
    };
    cg.createImage = [](void* ctx) -> void* {
        EXPECT_EQ(ctx, &fakeContext);
        if (cgLog.failImage) return nullptr;
        ++cgLog.images;
        return &fakeImage;
    };
    cg.releaseContext = [](void* ctx) {
        EXPECT_EQ(ctx, &fakeContext);
        ++cgLog.contextsReleased;
    };
    cg.releaseImage = [](void* img) {
        EXPECT_EQ(img, &fakeImage);
        ++cgLog.imagesReleased;
    };
    return cg;
}

TEST(FramePresenter, OneBufferOneColourSpaceAndBalancedReleases) {
    cgLog = {};
    FakeApp app;
    {
        // A nil layer takes setContents: as a no-op, which isolates the CoreGraphics side.
        FramePresenter p(recordingCG(), objc::nil);
        // 1080 * 720 pixels of 4 bytes each make 3110400.
        EXPECT_EQ(p.buffer().size(), 3110400u);
        for (int i = 0; i < 3; ++i) p.presentFrame(app);
        // Three good frames, one without an image and one without a context make five buffers,
        // four contexts and three images. The image failure must still release its context, and
        // the context failure has nothing to release.
        cgLog.failImage = true;
        p.presentFrame(app);
        cgLog.failImage = false;
        cgLog.failContext = true;
        p.presentFrame(app);
        // The colour space is kept for the presenter's whole life and released when p leaves this
        // block, so the single release is checked further down.
        EXPECT_EQ(cgLog.spacesReleased, 0);
        for (const void* b : cgLog.buffers) EXPECT_EQ(b, p.buffer().data());
    }
    EXPECT_EQ(app.frames, 5) << "every step copies a frame, even one that fails later";
    EXPECT_EQ(cgLog.buffers.size(), 5u);
    EXPECT_EQ(cgLog.spacesCreated, 1);
    EXPECT_EQ(cgLog.spacesReleased, 1);
    EXPECT_EQ(cgLog.contexts, 4);
    EXPECT_EQ(cgLog.contextsReleased, 4);
    EXPECT_EQ(cgLog.images, 3);
    EXPECT_EQ(cgLog.imagesReleased, 3);
    EXPECT_EQ(cgLog.w, 1080u);
    EXPECT_EQ(cgLog.h, 720u);
    EXPECT_EQ(cgLog.bpc, 8u);
    EXPECT_EQ(cgLog.bpr, 4320u);
    EXPECT_EQ(cgLog.info, 0x2002u);
    EXPECT_EQ(cgLog.spaceGiven, &fakeSpace);
}

TEST(FramePresenter, NamedSRGBFirstDeviceRGBWhenItIsMissingOrRefused) {
    static char sRGBName, sRGBSpace;
    struct Case {
        const char* name;
        bool bound;
        bool refuses;
        void* want;
    };
    const Case cases[] = {
        {"sRGB", true, false, &sRGBSpace},
        {"no CGColorSpaceCreateWithName", false, false, &fakeSpace},
        {"sRGB refused", true, true, &fakeSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cgLog = {};
        CoreGraphicsAPI cg = recordingCG();
        // Static, so that the lambda below can read it without a capture; it is set afresh for
        // each case.
        static bool refuses;
        refuses = c.refuses;
        if (c.bound) {
            cg.sRGBName = &sRGBName;
            cg.createWithName = [](void* name) -> void* {
                EXPECT_EQ(name, &sRGBName);
                return refuses ? nullptr : &sRGBSpace;
            };
        }
        // The recording version insists on &fakeSpace, but the space released here may be the sRGB
        // one, so this replacement only counts.
        cg.releaseColorSpace = [](void*) { ++cgLog.spacesReleased; };
        FakeApp app;
        {
            FramePresenter p(cg, objc::nil);
            p.presentFrame(app);
        }
        EXPECT_EQ(cgLog.spaceGiven, c.want);
        // Device RGB is a fallback: it must not be created when the named space was obtained.
        // Either way exactly one space is released.
        EXPECT_EQ(cgLog.spacesCreated, c.want == &fakeSpace ? 1 : 0);
        EXPECT_EQ(cgLog.spacesReleased, 1);
    }
}

TEST(BindCoreGraphics, FindsAllSixOrNamesTheMissingOne) {
    standin::installBackend(
        std::make_shared<standin::ScriptedBackend>(std::vector<standin::ScriptStep>{}));
    auto cgFramework =
        objc::openFramework("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics");
    ASSERT_TRUE(cgFramework) << cgFramework.error().message();
    auto bound = bindCoreGraphics(*cgFramework);
    ASSERT_TRUE(bound) << bound.error().message();
    EXPECT_NE(bound->createBitmapContext, nullptr);
    EXPECT_NE(bound->releaseImage, nullptr);
    EXPECT_NE(bound->createWithName, nullptr);
    EXPECT_NE(bound->sRGBName, nullptr);

    // AppKit opens like any framework but does not supply these functions, so binding has to fail
    // with the name of a missing one instead of returning a half-filled table.
    auto appKit = objc::openFramework("/System/Library/Frameworks/AppKit.framework/AppKit");
    ASSERT_TRUE(appKit);
    auto none = bindCoreGraphics(*appKit);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "CGColorSpaceCreateDeviceRGB not found");
    standin::installBackend(nullptr);
}

}  // namespace
}  // namespace ov
