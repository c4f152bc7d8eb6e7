// Foundation's part of the stand-in platform: NSString, NSDate, NSRunLoop and
// NSAutoreleasePool, with only the methods the window host sends.
#pragma once

#include <string>

#include "host/standin/runtime.h"

namespace ov::standin {

class StringObject : public Object {
  public:
    explicit StringObject(std::string text) : text_(std::move(text)) {}
    std::string_view className() const override { return "NSString"; }
    bool receive(const Message& m, Reply& r) override;
    const std::string& text() const { return text_; }

  private:
    std::string text_;  // valid UTF-8 without NUL bytes; c_str() is the UTF8String
};

// Registers the classes; getClass sees them once Foundation counts as loaded.
void registerFoundation();

}  // namespace ov::standin
