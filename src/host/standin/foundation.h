// Foundation's part of the stand-in platform: NSString, NSDate, NSAutoreleasePool, NSDictionary,
// NSArray, NSNull, NSBundle's main bundle and NSProcessInfo's activities, with only the methods the
// window host sends, and the NSDefaultRunLoopMode constant.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// NSDefaultRunLoopMode's text, the same as CoreFoundation's default mode.
inline constexpr const char* kDefaultRunLoopModeText = "kCFRunLoopDefaultMode";

// Whether AppKit's event source runs in the run-loop mode (an NSString): only then do events
// reach nextEventMatchingMask:untilDate:inMode:dequeue:.
bool isEventRunLoopMode(const Object* mode);
bool isNull(const Object* o);
// An autoreleased NSArray holding (and retaining) the objects.
Object* newArray(std::vector<Object*> items);
// The seconds from its making to an NSDate (negative for distantPast); nothing for another
// kind of object.
std::optional<double> dateSinceNow(const Object* date);
// The value an NSDictionary holds for a string key, or null (also for another kind of object).
Object* dictionaryValue(const Object* dictionary, std::string_view key);
// An NSString that lives for the whole process, as constants do.
StringObject* immortalString(std::string text);
// The address of a Foundation constant, or null.
void* foundationSymbol(const char* name);

}  // namespace ov::standin
