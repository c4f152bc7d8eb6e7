// Pieces of the window loop that callers and tests reach directly.
#pragma once

#include "host/objc_bridge.h"

namespace ov {

struct MousePosition {
    int x = 0;
    int y = 0;
};

// The pointer position of a mouse event in frame pixels from the top-left: locationInWindow
// (points from the bottom-left) flipped with height, then truncated toward zero; each
// coordinate raised to 0 when negative, with no upper bound. The content's points
// 0 < y <= height give the rows height - 1 up to 0.
MousePosition cocoaMouse(objc::id event, int height);

// The key name a keyDown text stands for: "escape", "return" or "space" for exactly one
// such byte, else empty.
std::string_view keyName(std::string_view characters);

}  // namespace ov
