// AppKit's part of the stand-in platform: NSApplication, NSWindow, NSView, its layer and
// NSEvent, with only the methods the window host sends, backed by the installed Backend.
#pragma once

namespace ov::standin {

// Registers the classes; getClass sees them once AppKit counts as loaded.
void registerAppKit();
// Forgets events queued by the previous backend when a new one is installed.
void resetAppKitEvents();

}  // namespace ov::standin
