/*
 * Builds the menu bar by messages to the Objective-C runtime: makeMenu turns a table of items into
 * a menu, addToBar hangs that menu under an item of the bar, and installMenus hands the finished
 * bar to the application. Ownership moves down the same path: what alloc created is released here
 * once its container has retained it.
 */
#include "host/app_menu.h"

namespace ov {
namespace {

using objc::id;
using objc::nil;

constexpr objc::Word kOptionKeyMask = objc::Word(1) << 19;
constexpr objc::Word kCommandKeyMask = objc::Word(1) << 20;

struct Item {
    const char* title;  // null: a separator
    const char* action;
    // Lower case on purpose: AppKit reads a capital letter as a shortcut with Shift.
    const char* key;  // "" for none
    objc::Word modifiers = kCommandKeyMask;
};

// A menu of the items, held by the returned reference.
id makeMenu(const char* title, std::initializer_list<Item> items) {
    id menu = objc::sendID(objc::sendID(objc::getClass("NSMenu"), objc::selector("alloc")),
                           objc::selector("initWithTitle:"), objc::nsString(title));
    const objc::SEL addItem = objc::selector("addItem:");
    for (const Item& it : items) {
        if (it.title == nullptr) {
            // separatorItem returns an autoreleased object, so it gets no release, unlike the
            // items from alloc below; an autorelease pool must be in place.
            objc::send(menu, addItem,
                       objc::sendID(objc::getClass("NSMenuItem"), objc::selector("separatorItem")));
            continue;
        }
        id item = objc::sendID(objc::getClass("NSMenuItem"), objc::selector("alloc"));
        item = objc::sendID(item, objc::selector("initWithTitle:action:keyEquivalent:"),
                            objc::nsString(it.title), objc::selector(it.action),
                            objc::nsString(it.key));
        // A new NSMenuItem already has Command as its mask, so only a different one is sent: Hide
        // Others, with 0x80000 | 0x100000 = 0x180000, gets the message, Hide does not.
        if (it.modifiers != kCommandKeyMask)
            objc::send(item, objc::selector("setKeyEquivalentModifierMask:"), it.modifiers);
        objc::send(menu, addItem, item);
        objc::send(item, objc::selector("release"));
    }
    return menu;
}

// Adds an item of the menu bar whose submenu is menu, and lets go of menu.
void addToBar(id bar, id menu) {
    id item = objc::sendID(objc::getClass("NSMenuItem"), objc::selector("alloc"));
    // This item only carries the submenu, so it has neither action nor key.
    item = objc::sendID(item, objc::selector("initWithTitle:action:keyEquivalent:"),
                        objc::nsString(""), static_cast<objc::SEL>(nullptr), objc::nsString(""));
    objc::send(item, objc::selector("setSubmenu:"), menu);
    objc::send(bar, objc::selector("addItem:"), item);
    objc::send(item, objc::selector("release"));
    // From here the bar's item alone keeps the menu alive, so the caller must not release it
    // again.
    objc::send(menu, objc::selector("release"));
}

}  // namespace

void installMenus(id nsApp) {
    // An empty list skips the loop and leaves a bare menu to fill.
    id bar = makeMenu("", {});
    // The application menu is the first item's; the menu bar shows it under the program's name.
    addToBar(bar,
             makeMenu("Orrin Vale", {
                                        {"About Orrin Vale", "orderFrontStandardAboutPanel:", ""},
                                        {nullptr, nullptr, ""},
                                        {"Hide Orrin Vale", "hide:", "h"},
                                        {"Hide Others", "hideOtherApplications:", "h",
                                         kOptionKeyMask | kCommandKeyMask},
                                        {"Show All", "unhideAllApplications:", ""},
                                        {nullptr, nullptr, ""},
                                        {"Quit Orrin Vale", "terminate:", "q"},
                                    }));
    addToBar(bar, makeMenu("Window", {
                                         {"Minimize", "performMiniaturize:", "m"},
                                         {"Close", "performClose:", "w"},
                                     }));
    objc::send(nsApp, objc::selector("setMainMenu:"), bar);
    // The application retains its main menu, so the bar outlives this call.
    objc::send(bar, objc::selector("release"));
}

}  // namespace ov
