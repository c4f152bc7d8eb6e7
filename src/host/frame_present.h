// Presentation of painted frames: each frame is copied, red and blue swapped, into one buffer
// the host owns, wrapped in a CoreGraphics bitmap context and image, and handed to the
// window's layer as its contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "host/objc_bridge.h"
#include "host/window_app.h"
#include "render/image.h"
#include "render/layout.h"

namespace ov {

// The window's content in points; frames have as many pixels per point as the screen's scale.
inline constexpr int kFrameWidth = layout::kWindowWidth;
inline constexpr int kFrameHeight = layout::kWindowHeight;
// A frame at scale 1.
inline constexpr size_t kFrameRowBytes = size_t(kFrameWidth) * 4;
inline constexpr size_t kFrameBytes = kFrameRowBytes * kFrameHeight;  // 3,110,400

// 32-bit little-endian pixels, alpha in the top byte, premultiplied: B, G, R, A in memory.
inline constexpr uint32_t kFrameBitmapInfo = (2u << 12) | 2u;

// The CoreGraphics functions the presentation uses, with the C types they are called with.
// References are opaque pointers; an image reference can be sent to AppKit as an object.
struct CoreGraphicsAPI {
    using Ref = void*;
    // The named sRGB space, when the system has both: CGColorSpaceCreateWithName and the value
    // of the constant kCGColorSpaceSRGB.
    Ref (*createWithName)(Ref name) = nullptr;
    Ref sRGBName = nullptr;
    Ref (*createDeviceRGB)() = nullptr;
    void (*releaseColorSpace)(Ref space) = nullptr;
    Ref (*createBitmapContext)(void* data, size_t width, size_t height, size_t bitsPerComponent,
                               size_t bytesPerRow, Ref space, uint32_t bitmapInfo) = nullptr;
    Ref (*createImage)(Ref context) = nullptr;
    void (*releaseContext)(Ref context) = nullptr;
    void (*releaseImage)(Ref image) = nullptr;
};

// Finds the functions in the opened framework. The six that presenting needs must be there (an
// error names the first one missing); the named sRGB space is taken when it is.
Result<CoreGraphicsAPI> bindCoreGraphics(objc::Framework coreGraphics);

// The presentation state of one window: the frame buffer (allocated for a 1x frame, and again
// only when the frame's size changes), the colour space (sRGB, or device RGB where there is no
// sRGB; released with the presenter), the layer the frames go to and the scale they are painted
// at.
class FramePresenter {
  public:
    FramePresenter(const CoreGraphicsAPI& cg, objc::id layer);
    ~FramePresenter();
    FramePresenter(const FramePresenter&) = delete;
    FramePresenter& operator=(const FramePresenter&) = delete;

    // Reads the window's backingScaleFactor, and when it is not the scale frames are painted at
    // (the first call, or the window went to another screen) tells the app and the layer. The
    // layer's contentsScale must say how many pixels a frame has per point: a hosted layer keeps
    // 1 unless told, and would show a 2x frame at twice its size. Cheap enough for every turn:
    // one message, and no work unless the scale changed. Returns the scale in use.
    double followBackingScale(objc::id window, WindowApp& app);

    // Takes app.Frame() and makes it the layer's contents, committed at once. When CoreGraphics
    // cannot make a
    // context or an image the window keeps its previous contents; the next frame tries again.
    void presentFrame(WindowApp& app);

    std::span<const uint8_t> buffer() const { return buffer_; }

  private:
    CoreGraphicsAPI cg_;
    objc::id layer_;
    CoreGraphicsAPI::Ref colorSpace_ = nullptr;
    std::vector<uint8_t> buffer_;
    double scale_ = 0;  // none yet
};

// Copies the image's pixels into dst as one packed run of B, G, R, A bytes, row after row of
// the image: as many bytes as both hold. Bytes of dst beyond the image are left as they were.
void copyBGRA(std::span<uint8_t> dst, const Image& src);

}  // namespace ov
