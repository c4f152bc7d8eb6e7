// The window host's view of the program it shows: the operations its loop calls, and the
// loop itself. The host knows nothing else of the session; the session derives from
// WindowApp and hands itself to runWindow.
#pragma once

#include <string_view>

#include "core/error.h"
#include "render/image.h"

namespace ov {

class WindowApp {
  public:
    virtual ~WindowApp() = default;

    // Once per loop turn, before the host decides whether to present a frame.
    virtual void Tick() = 0;
    // Whether a frame is due every turn (something moves on screen).
    virtual bool Animating() = 0;
    // Whether something changed since the last Frame.
    virtual bool Dirty() = 0;
    // Paints and returns the current frame: premultiplied RGBA pixels from (0, 0), rows packed,
    // as many to the point as the last SetBackingScale asked for (1080 x 720 points make
    // 2160 x 1440 pixels at 2). The image stays valid until the next call.
    virtual const Image& Frame() = 0;
    // The pixels per point of the screen the window is on (paintScale of what it reports):
    // given before the first Frame and again whenever the window moves to a screen with
    // another scale. A change must make the next turn present a frame at the new scale.
    virtual void SetBackingScale(double scale) = 0;
    // Whether work the player waits for is under way (a check, a download, an update, a launch):
    // the host keeps the system from slowing the process down meanwhile, also out of sight.
    virtual bool Working() = 0;
    // True once the program wants the window gone; stays true.
    virtual bool Closed() = 0;
    virtual void RequestClose() = 0;

    // Pointer positions are points from the top-left corner, never negative, at every scale.
    virtual void MouseDown(int x, int y) = 0;
    virtual void MouseMove(int x, int y) = 0;
    virtual void MouseUp(int x, int y) = 0;
    // "escape", "return" or "space".
    virtual void Key(std::string_view name) = 0;
    // Pixels to move the scrolled text by: negative towards its top.
    virtual void Wheel(int step) = 0;
};

// Opens the 1080 x 720 window titled "Orrin Vale" and runs its event loop on the calling
// thread, which must be the process's main thread, until the app is Closed or the user
// closes the window. Errors: "appkit: ..." and "coregraphics: ..." when a framework cannot
// be opened (no display, say), "NSWindow init failed".
Error runWindow(WindowApp& app);

}  // namespace ov
