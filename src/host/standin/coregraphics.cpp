/*
 * Serves a caller that binds C functions by name: coreGraphicsSymbol looks a name up in a table
 * and hands back a pointer into this code. Objects cross that boundary as untyped references,
 * which refAs turns back into their class with a checked cast. The expected order is to create a
 * colour space, create a context with it over the caller's pixels, take images from the context
 * and then release what was created. An image owns a copy of the pixels, so it outlives both the
 * context and its memory.
 */
#include "host/standin/coregraphics.h"

#include <cstring>
#include <string>

#include "host/standin/foundation.h"

namespace ov::standin {
namespace {

class ColorSpaceObject : public Object {
  public:
    explicit ColorSpaceObject(std::string_view name) : name(name) {}
    std::string_view className() const override { return "CGColorSpace"; }
    bool receive(const Message&, Reply&) override { return false; }
    // Both creators pass a string literal, so contexts and images can keep this view after the
    // colour space is released.
    std::string_view name;  // "sRGB" or "device RGB"
};

constexpr const char* kSRGBName = "kCGColorSpaceSRGB";

// Draws into memory the caller owns; the stand-in never draws, it only snapshots.
class ContextObject : public Object {
  public:
    ContextObject(uint8_t* data, int width, int height, size_t bytesPerRow,
                  std::string_view colorSpace)
        : data(data),
          width(width),
          height(height),
          bytesPerRow(bytesPerRow),
          colorSpace(colorSpace) {}
    std::string_view className() const override { return "CGContext"; }
    bool receive(const Message&, Reply&) override { return false; }

    // Borrowed and read again at each snapshot, so the memory must stay valid until the last image
    // has been taken.
    uint8_t* data;
    int width;
    int height;
    size_t bytesPerRow;
    std::string_view colorSpace;
};

template <class T>
T* refAs(void* ref, const char* function) {
    // Null passes through without a report, which makes the release functions do nothing for it.
    if (ref == nullptr) return nullptr;
    T* t = dynamic_cast<T*>(static_cast<Object*>(ref));
    if (t == nullptr) {
        misuse(std::string(function) + ": passed a " +
               std::string(static_cast<Object*>(ref)->className()));
    }
    return t;
}

// Converts to Object* before the type is lost, because refAs casts the void* back to exactly that
// type.
void* toRef(Object* o) { return o; }

// Device RGB is the display's own space, without colour management.
void* colorSpaceCreateDeviceRGB() { return toRef(new ColorSpaceObject("device RGB")); }

void* colorSpaceCreateWithName(void* name) {
    auto* text = refAs<StringObject>(name, "CGColorSpaceCreateWithName");
    // Named spaces the stand-in does not know give NULL, as unknown names do on the platform.
    if (text == nullptr || text->text() != kSRGBName) return nullptr;
    return toRef(new ColorSpaceObject("sRGB"));
}

void colorSpaceRelease(void* space) {
    if (auto* s = refAs<ColorSpaceObject>(space, "CGColorSpaceRelease")) s->release();
}

void* bitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                          size_t bytesPerRow, void* space, uint32_t bitmapInfo) {
    auto* colorSpace = refAs<ColorSpaceObject>(space, "CGBitmapContextCreate");
    if (colorSpace == nullptr) return nullptr;
    // 32768 a side keeps the casts to int below lossless and width * 4 at 131072 or less.
    constexpr size_t kMaxSide = 1 << 15;
    if (data == nullptr || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    // Rows may be padded but not short: a width of 100 needs at least 400 bytes, and 448 is
    // accepted too.
    if (bitsPerComponent != 8 || bytesPerRow < width * 4) return nullptr;
    if (bitmapInfo != (kBitmapByteOrder32Little | kImageAlphaPremultipliedFirst)) return nullptr;
    return toRef(new ContextObject(static_cast<uint8_t*>(data), int(width), int(height),
                                   bytesPerRow, colorSpace->name));
}

void* bitmapContextCreateImage(void* context) {
    auto* c = refAs<ContextObject>(context, "CGBitmapContextCreateImage");
    if (c == nullptr) return nullptr;
    // Padding is dropped in the copy. With a width of 100 and 448 bytes per row, row 2 is read at
    // offset 896 and written at 800.
    const size_t rowBytes = size_t(c->width) * 4;
    std::vector<uint8_t> pixels(rowBytes * size_t(c->height));
    for (int y = 0; y < c->height; ++y) {
        std::memcpy(pixels.data() + size_t(y) * rowBytes, c->data + size_t(y) * c->bytesPerRow,
                    rowBytes);
    }
    return toRef(new ImageObject(c->width, c->height, std::move(pixels), c->colorSpace));
}

void contextRelease(void* context) {
    if (auto* c = refAs<ContextObject>(context, "CGContextRelease")) c->release();
}

void imageRelease(void* image) {
    if (auto* i = refAs<ImageObject>(image, "CGImageRelease")) i->release();
}

struct Entry {
    const char* name;
    // The type is erased here, so the caller must cast back to the function's exact signature; for
    // the constant it must read an object pointer through it.
    void* function;
};

}  // namespace

void* coreGraphicsSymbol(const char* name) {
    // A constant's symbol is the address of the variable that holds the string.
    static void* sRGB = immortalString(kSRGBName);
    static const Entry kFunctions[] = {
        {"CGColorSpaceCreateDeviceRGB", reinterpret_cast<void*>(&colorSpaceCreateDeviceRGB)},
        {"CGColorSpaceCreateWithName", reinterpret_cast<void*>(&colorSpaceCreateWithName)},
        {kSRGBName, static_cast<void*>(&sRGB)},
        {"CGColorSpaceRelease", reinterpret_cast<void*>(&colorSpaceRelease)},
        {"CGBitmapContextCreate", reinterpret_cast<void*>(&bitmapContextCreate)},
        {"CGBitmapContextCreateImage", reinterpret_cast<void*>(&bitmapContextCreateImage)},
        {"CGContextRelease", reinterpret_cast<void*>(&contextRelease)},
        {"CGImageRelease", reinterpret_cast<void*>(&imageRelease)},
    };
    if (name == nullptr) return nullptr;
    for (const Entry& e : kFunctions) {
        if (std::strcmp(e.name, name) == 0) return e.function;
    }
    return nullptr;
}

}  // namespace ov::standin
