// AppKit's part of the stand-in platform: NSApplication, NSWindow, NSView, CALayer and NSEvent,
// with only the methods the window host sends, backed by the installed Backend.
#pragma once

namespace ov::standin {

// Registers the classes; getClass sees them once AppKit counts as loaded.
void registerAppKit();
// Forgets what the previous backend left when a new one is installed: queued events and a
// hidden application.
void resetAppKit();

}  // namespace ov::standin
