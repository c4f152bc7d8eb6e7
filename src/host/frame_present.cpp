#include "host/frame_present.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "render/pixel_scale.h"

namespace ov {
namespace {

template <class Fn>
bool bindOne(objc::Framework fw, const char* name, Fn& out, std::string& missing) {
    out = reinterpret_cast<Fn>(objc::findSymbol(fw, name));
    if (out == nullptr && missing.empty()) missing = name;
    return out != nullptr;
}

}  // namespace

Result<CoreGraphicsAPI> bindCoreGraphics(objc::Framework fw) {
    CoreGraphicsAPI cg;
    std::string missing;
    bindOne(fw, "CGColorSpaceCreateDeviceRGB", cg.createDeviceRGB, missing);
    bindOne(fw, "CGColorSpaceRelease", cg.releaseColorSpace, missing);
    bindOne(fw, "CGBitmapContextCreate", cg.createBitmapContext, missing);
    bindOne(fw, "CGBitmapContextCreateImage", cg.createImage, missing);
    bindOne(fw, "CGContextRelease", cg.releaseContext, missing);
    bindOne(fw, "CGImageRelease", cg.releaseImage, missing);
    // Calling a missing function would crash the process; a clear error is better.
    if (!missing.empty()) return Error(missing + " not found");
    cg.createWithName = reinterpret_cast<decltype(cg.createWithName)>(
        objc::findSymbol(fw, "CGColorSpaceCreateWithName"));
    // A constant's symbol is the variable that holds the name.
    if (auto* name = static_cast<CoreGraphicsAPI::Ref*>(objc::findSymbol(fw, "kCGColorSpaceSRGB")))
        cg.sRGBName = *name;
    return cg;
}

namespace {

// sRGB is colour-managed, so the frames look alike on every screen; device RGB hands the bytes
// to the display as they are, which oversaturates them on a wide-gamut screen.
CoreGraphicsAPI::Ref createColorSpace(const CoreGraphicsAPI& cg) {
    if (cg.createWithName != nullptr && cg.sRGBName != nullptr) {
        if (CoreGraphicsAPI::Ref space = cg.createWithName(cg.sRGBName)) return space;
    }
    return cg.createDeviceRGB();
}

}  // namespace

FramePresenter::FramePresenter(const CoreGraphicsAPI& cg, objc::id layer)
    : cg_(cg), layer_(layer), colorSpace_(createColorSpace(cg)), buffer_(kFrameBytes) {}

FramePresenter::~FramePresenter() {
    if (colorSpace_ != nullptr) cg_.releaseColorSpace(colorSpace_);
}

double FramePresenter::followBackingScale(objc::id window, WindowApp& app) {
    const double scale = paintScale(objc::sendFloat(window, objc::selector("backingScaleFactor")));
    if (scale != scale_) {
        scale_ = scale;
        objc::sendReal(layer_, objc::selector("setContentsScale:"), scale);
        app.SetBackingScale(scale);
    }
    return scale_;
}

void FramePresenter::presentFrame(WindowApp& app) {
    const Image& frame = app.Frame();
    const Rect& r = frame.bounds();
    if (r.empty()) return;
    const size_t width = size_t(r.dx()), height = size_t(r.dy());
    const size_t rowBytes = width * 4;
    // A new scale brings frames of a new size; within one scale the buffer is reused.
    if (buffer_.size() != rowBytes * height) buffer_.assign(rowBytes * height, 0);
    copyBGRA(buffer_, frame);
    CoreGraphicsAPI::Ref context = cg_.createBitmapContext(buffer_.data(), width, height, 8,
                                                           rowBytes, colorSpace_, kFrameBitmapInfo);
    if (context == nullptr) return;
    CoreGraphicsAPI::Ref image = cg_.createImage(context);
    cg_.releaseContext(context);
    if (image == nullptr) return;
    // The layer retains the image; our own reference ends here.
    objc::send(layer_, objc::selector("setContents:"), static_cast<objc::id>(image));
    cg_.releaseImage(image);
    // Left to the implicit transaction, the change would reach the screen only when the run loop
    // next runs: at the next turn's wait for events. Flushing shows the frame now. (An explicit
    // begin/commit would not do: inside the implicit transaction that setContentsScale: or any
    // other change this turn opened, it waits for that one too.)
    objc::send(objc::getClass("CATransaction"), objc::selector("flush"));
}

void copyBGRA(std::span<uint8_t> dst, const Image& src) {
    const Rect& r = src.bounds();
    if (r.empty()) return;
    const size_t rowBytes = size_t(r.dx()) * 4;
    const size_t n = std::min(dst.size(), rowBytes * size_t(r.dy()));
    // Row by row through the stride, so a sub-image reads its own pixels; the frame's rows
    // are packed, which makes this one run.
    size_t out = 0;
    for (int y = r.Min.Y; y < r.Max.Y && out < n; ++y) {
        const uint8_t* s = src.row(y);
        const size_t end = std::min(n, out + rowBytes);
        const size_t pixels = (end - out) / 4;
        uint8_t* d = dst.data() + out;
        for (size_t i = 0; i < pixels; ++i) {
            // Whole pixels as 32-bit words, bytes 0 and 2 swapped: the compiler vectorises this.
            uint32_t v;
            std::memcpy(&v, s + i * 4, 4);
            v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            std::memcpy(d + i * 4, &v, 4);
        }
        out += pixels * 4;
        if (out < end) break;  // a destination that ends inside a pixel
    }
}

}  // namespace ov
