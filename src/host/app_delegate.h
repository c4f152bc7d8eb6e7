// The application object and its delegate: how a request to quit ends the session, and what the
// application tells AppKit about itself.
//
// The Dock's Quit, Command-Q, logout, restart and shutdown all arrive as terminate:.
// NSApplication's own terminate: asks the delegate and then ends the process through exit() at
// once, running static destructors while background tasks may still use what they destroy.
// The delegate cannot help: answering NSTerminateCancel would stop the player's whole logout,
// restart or system update, and NSTerminateLater has AppKit run a loop of its own until the
// answer comes, in which this program's loop stands still. So the application is an instance of
// a subclass of NSApplication, made at run time before anything asks for the shared application,
// whose terminate: ends the session as Escape does: the window loop ends at its next turn and
// the process ends the usual way (work stops where it stands, which is always safe: downloads
// resume, installs swap atomically). Nothing is cancelled, and it takes one loop turn.
//
// The classes are made with the Objective-C runtime, so no Objective-C is compiled. When run
// from a bundle, the bundle's NSPrincipalClass does not matter: it names the class
// NSApplicationMain would use, and this program never calls that.
#pragma once

#include "host/objc_bridge.h"
#include "host/window_app.h"

namespace ov {

// The shared application: an instance of the launcher's subclass of NSApplication unless
// something made the application object first.
objc::id sharedApplication();

// For as long as it lives: terminate: ends app's session, and the application has the
// launcher's delegate.
class ApplicationSession {
  public:
    ApplicationSession(objc::id nsApp, WindowApp& app);
    ~ApplicationSession();
    ApplicationSession(const ApplicationSession&) = delete;
    ApplicationSession& operator=(const ApplicationSession&) = delete;

  private:
    objc::id nsApp_;
};

}  // namespace ov
