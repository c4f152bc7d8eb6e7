// The application delegate that turns a request to terminate into the end of the session.
//
// The Dock's Quit, logout, restart and the Quit menu item all arrive as terminate:. Left to
// itself AppKit then ends the process through exit() at once, running static destructors while
// background tasks may still use what they destroy. The delegate answers
// applicationShouldTerminate: by ending the session, as Escape does, and cancelling the
// termination: the window loop then ends at its next turn and the process ends the way it always
// does. Its class is made at run time with the Objective-C runtime, so no Objective-C is compiled.
#pragma once

#include "host/objc_bridge.h"
#include "host/window_app.h"

namespace ov {

// Makes the delegate the application's for as long as it lives; terminate: then ends app.
class TerminationDelegate {
  public:
    TerminationDelegate(objc::id nsApp, WindowApp& app);
    ~TerminationDelegate();
    TerminationDelegate(const TerminationDelegate&) = delete;
    TerminationDelegate& operator=(const TerminationDelegate&) = delete;

  private:
    objc::id nsApp_;
};

}  // namespace ov
