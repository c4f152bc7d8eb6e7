// The menu bar every Mac application has: the application menu (About, Hide, Hide Others, Show
// All, Quit) and a Window menu (Minimize, Close). Their key equivalents are matched by AppKit's
// menus, which know the keyboard layout; the items' actions go to the standard receivers: Quit's
// terminate: reaches the application delegate (app_delegate.h), Close's performClose: closes
// the window as its close button does.
#pragma once

#include "host/objc_bridge.h"

namespace ov {

// Makes the menus and hands them to the application (nsApp) as its main menu.
void installMenus(objc::id nsApp);

}  // namespace ov
