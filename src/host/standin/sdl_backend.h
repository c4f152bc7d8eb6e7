// The SDL2 backend of the stand-in platform: one real window on an X11 or Wayland display.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/standin/platform.h"

namespace ov::standin {

std::shared_ptr<Backend> makeSDLBackend();

// charactersIgnoringModifiers for an SDL key (an SDL_Keycode) with the Shift state: what
// AppKit reports for the same key, or nothing for a modifier key, which AppKit reports as a
// change of flags rather than a key press.
std::optional<std::string> sdlKeyCharacters(int32_t keycode, bool shift);

}  // namespace ov::standin
