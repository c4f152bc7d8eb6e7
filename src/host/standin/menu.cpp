/*
 * Builds the menu tree from messages and searches it for the item a key press or a title refers
 * to. A menu retains its items and an item retains its submenu, while an item's link back to its
 * menu is not retained, so references run downwards only. Messages to the two class objects create
 * the nodes, and initWithTitle:, addItem: and setSubmenu: fill them in. The free functions at the
 * end then walk the finished tree and return borrowed items.
 */
#include "host/standin/menu.h"

#include <cctype>
#include <vector>

#include "host/standin/foundation.h"

namespace ov::standin {
namespace {

// The modifier keys a key equivalent can ask for; others (Caps Lock, the function key) do not
// count.
constexpr unsigned long kEquivalentModifiers =
    kShiftKeyMask | kControlKeyMask | kOptionKeyMask | kCommandKeyMask;

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    // The cast matters: passing a negative char to tolower is undefined.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool hasUpperASCII(std::string_view s) {
    for (char c : s)
        if (std::isupper(static_cast<unsigned char>(c))) return true;
    return false;
}

std::string stringArg(const Message& m, size_t i) {
    auto* s = argAs<StringObject>(reinterpret_cast<objc::id>(m.words[i]), m.selector);
    if (s == nullptr) misuse(std::string(m.selector) + ": nil string (pass @\"\" for none)");
    return s->text();
}

// Items and menus refer to each other, so the item's destructor and receive are defined further
// down, where MenuObject is complete and can be retained and released.
class MenuObject;

}  // namespace

class MenuItemObject : public Object {
  public:
    ~MenuItemObject() override;
    std::string_view className() const override { return "NSMenuItem"; }
    bool receive(const Message& m, Reply& r) override;

    bool matches(const PlatformEvent& e) const {
        // Separators and items without a shortcut have an empty key equivalent and so match no
        // event.
        if (keyEquivalent_.empty() || e.type != kKeyDown) return false;
        const std::string& key = e.commandCharacters.empty() ? e.characters : e.commandCharacters;
        unsigned long wanted = mask_ & kEquivalentModifiers;
        // An upper-case equivalent implies Shift: "S" with the default mask wants Shift and
        // Command, while "s" wants Command alone. Both letters are lowered for the comparison
        // below, so the modifiers alone tell the two apart.
        if (hasUpperASCII(keyEquivalent_)) wanted |= kShiftKeyMask;
        // The modifiers must be equal, not just included: Control+Command+S does not trigger an
        // item that wants Command+S, but Caps Lock is masked out and makes no difference.
        return lowerASCII(key) == lowerASCII(keyEquivalent_) &&
               (e.modifierFlags & kEquivalentModifiers) == wanted;
    }

    std::string title;
    objc::SEL action = nullptr;
    bool separator = false;
    // Retained by setSubmenu: and released in the destructor; null when the item opens no menu.
    MenuObject* submenu = nullptr;
    Object* menu = nullptr;  // the menu holding the item: not retained, as in AppKit

  private:
    std::string keyEquivalent_;
    unsigned long mask_ = kCommandKeyMask;  // AppKit's default
};

namespace {

class MenuObject : public Object {
  public:
    ~MenuObject() override {
        for (MenuItemObject* item : items) {
            // An item held elsewhere can outlive this menu. Clearing the link first avoids a
            // dangling pointer and lets the item be added to another menu.
            item->menu = nullptr;
            item->release();
        }
    }
    std::string_view className() const override { return "NSMenu"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<MenuObject> kMethods[] = {
            {"initWithTitle:", 1, false,
             [](MenuObject& self, const Message& m, Reply& r) {
                 self.title = stringArg(m, 0);
                 // The reference from alloc carries over to the caller, so nothing is retained
                 // here.
                 replyObject(r, &self);
             }},
            {"addItem:", 1, false,
             [](MenuObject& self, const Message& m, Reply&) {
                 auto* item =
                     argAs<MenuItemObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
                 // AppKit raises NSInternalInconsistencyException for both.
                 if (item == nullptr) misuse("-[NSMenu addItem:]: nil item");
                 // The link is set for an item in this menu too, so adding the same item twice is
                 // also caught.
                 if (item->menu != nullptr)
                     misuse("-[NSMenu addItem:]: item \"" + item->title +
                            "\" is already in another menu");
                 // The menu takes its own reference, which lets the caller release the item
                 // straight after adding it.
                 item->retain();
                 item->menu = &self;
                 self.items.push_back(item);
             }},
        };
        return dispatch<MenuObject>(*this, kMethods, m, r);
    }

    std::string title;
    std::vector<MenuItemObject*> items;
};

class MenuClass : public Object {
  public:
    std::string_view className() const override { return "NSMenu class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<MenuClass> kMethods[] = {
            {"alloc", 0, false,
             [](MenuClass&, const Message&, Reply& r) { replyObject(r, new MenuObject); }},
        };
        return dispatch<MenuClass>(*this, kMethods, m, r);
    }
};

class MenuItemClass : public Object {
  public:
    std::string_view className() const override { return "NSMenuItem class"; }
    bool receive(const Message& m, Reply& r) override {
        static const Method<MenuItemClass> kMethods[] = {
            {"alloc", 0, false,
             [](MenuItemClass&, const Message&, Reply& r) { replyObject(r, new MenuItemObject); }},
            {"separatorItem", 0, false,
             [](MenuItemClass&, const Message&, Reply& r) {
                 auto* item = new MenuItemObject;
                 item->separator = true;
                 // Unlike alloc, this gives the caller no ownership; the item lasts beyond the
                 // pool once addItem: has retained it.
                 replyObject(r, item->autorelease());
             }},
        };
        return dispatch<MenuItemClass>(*this, kMethods, m, r);
    }
};

// Searches depth first in menu order, testing an item before its submenu, and the first match
// wins. An item without a submenu ends its branch through the null test. The menus must form a
// tree, as a submenu that led back to itself would make the recursion endless.
MenuItemObject* findKeyEquivalent(MenuObject* menu, const PlatformEvent& e) {
    if (menu == nullptr) return nullptr;
    for (MenuItemObject* item : menu->items) {
        if (item->matches(e)) return item;
        if (MenuItemObject* inner = findKeyEquivalent(item->submenu, e)) return inner;
    }
    return nullptr;
}

}  // namespace

MenuItemObject::~MenuItemObject() {
    if (submenu) submenu->release();
}

bool MenuItemObject::receive(const Message& m, Reply& r) {
    static const Method<MenuItemObject> kMethods[] = {
        {"initWithTitle:action:keyEquivalent:", 3, false,
         [](MenuItemObject& self, const Message& m, Reply& r) {
             self.title = stringArg(m, 0);
             self.action = reinterpret_cast<objc::SEL>(m.words[1]);
             self.keyEquivalent_ = stringArg(m, 2);
             replyObject(r, &self);
         }},
        {"setKeyEquivalentModifierMask:", 1, false,
         [](MenuItemObject& self, const Message& m, Reply&) { self.mask_ = m.words[0]; }},
        {"setSubmenu:", 1, false,
         [](MenuItemObject& self, const Message& m, Reply&) {
             auto* menu = argAs<MenuObject>(reinterpret_cast<objc::id>(m.words[0]), m.selector);
             // The new menu is retained before the old one is released, so setting the same
             // submenu again cannot free it. A nil argument just removes the submenu.
             if (menu) menu->retain();
             if (self.submenu) self.submenu->release();
             self.submenu = menu;
         }},
    };
    return dispatch<MenuItemObject>(*this, kMethods, m, r);
}

MenuItemObject* keyEquivalentItem(Object* menu, const PlatformEvent& event) {
    return findKeyEquivalent(dynamic_cast<MenuObject*>(menu), event);
}

// Index counts the bar's top-level items from 0, so 1 means the second menu. Only that menu's
// direct items are searched, by exact title, and nested submenus are not entered.
MenuItemObject* menuBarItem(Object* mainMenu, size_t index, std::string_view title) {
    auto* bar = dynamic_cast<MenuObject*>(mainMenu);
    if (bar == nullptr || index >= bar->items.size() || bar->items[index]->submenu == nullptr)
        return nullptr;
    for (MenuItemObject* item : bar->items[index]->submenu->items)
        if (!item->separator && item->title == title) return item;
    return nullptr;
}

objc::SEL itemAction(const MenuItemObject& item) { return item.separator ? nullptr : item.action; }

objc::id itemID(MenuItemObject& item) { return item.asID(); }

void registerMenus() {
    registerClass("NSMenu", Framework::AppKit, new MenuClass);
    registerClass("NSMenuItem", Framework::AppKit, new MenuItemClass);
}

}  // namespace ov::standin
