// AppKit's menus in the stand-in platform: NSMenu and NSMenuItem with the methods the window host
// sends, and the two ways an item is chosen: by its key equivalent and by the mouse.
//
// As documented: a menu item's key equivalent is matched by the menu, against the key and the
// modifier mask (Command unless set otherwise; an upper-case equivalent adds Shift), so it works
// whatever text the keyboard layout gives the application; the key equivalent must not be nil;
// an item belongs to one menu at a time; an item's submenu and a menu's items are retained.
#pragma once

#include <string>
#include <string_view>

#include "host/standin/platform.h"
#include "host/standin/runtime.h"

namespace ov::standin {

class MenuItemObject;

// The item of menu (or of its submenus) whose key equivalent the key event stands for, or null.
MenuItemObject* keyEquivalentItem(Object* menu, const PlatformEvent& event);
// The item titled title in the submenu of the main menu's index-th item, or null.
MenuItemObject* menuBarItem(Object* mainMenu, size_t index, std::string_view title);
// An item's action selector, null for none (a separator, a title).
objc::SEL itemAction(const MenuItemObject& item);
objc::id itemID(MenuItemObject& item);

// Registers NSMenu and NSMenuItem with AppKit.
void registerMenus();

}  // namespace ov::standin
