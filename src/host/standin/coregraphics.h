// CoreGraphics' part of the stand-in platform: the C functions and the constant the window host
// binds by name, over colour spaces (device RGB and the named sRGB), bitmap contexts and images.
// Only the one pixel format the host uses is supported (8-bit premultiplied BGRA, 32-bit
// little-endian with alpha first); other formats give a null context, as unsupported combinations
// do on the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/standin/runtime.h"

namespace ov::standin {

inline constexpr uint32_t kBitmapByteOrder32Little = 2u << 12;
inline constexpr uint32_t kImageAlphaPremultipliedFirst = 2;

// A CGImage: an immutable copy of a bitmap context's pixels.
class ImageObject : public Object {
  public:
    ImageObject(int width, int height, std::vector<uint8_t> bgra, std::string_view colorSpace)
        : width_(width), height_(height), bgra_(std::move(bgra)), colorSpace_(colorSpace) {}
    std::string_view className() const override { return "CGImage"; }
    bool receive(const Message&, Reply&) override { return false; }

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint8_t>& bgra() const { return bgra_; }  // rows of width * 4 bytes
    std::string_view colorSpace() const { return colorSpace_; }

  private:
    int width_;
    int height_;
    std::vector<uint8_t> bgra_;
    std::string_view colorSpace_;
};

// The function or constant behind a CoreGraphics symbol name, null when the stand-in has none.
void* coreGraphicsSymbol(const char* name);

}  // namespace ov::standin
