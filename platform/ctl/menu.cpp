// Menus as data: lookup by command (depth first, through sub-menus) or by
// position, as Win32's MF_BYCOMMAND and MF_BYPOSITION have it.
#include <utility>

#include "platform/ctl/ctl.h"

namespace orvo::ctl {

namespace {

// These are the flags an item keeps and GetMenuState reports; lookup flags such as MF_BYPOSITION
// are not among them.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP;

struct Found {
    Menu *menu = nullptr;
    size_t index = 0;
};

// Searches depth first, so a match inside an earlier popup wins over a later item with the same id
// at this level. Popup items and separators never match themselves. A Found with a null menu means
// no match.
Found findCommand(Menu &menu, UINT id) {
    for (size_t i = 0; i < menu.items.size(); ++i) {
        MenuItem &item = menu.items[i];
        if (item.flags & MF_POPUP) {
            if (Found inner = findCommand(item.popup, id); inner.menu != nullptr) return inner;
        } else if (!(item.flags & MF_SEPARATOR) && item.id == id) {
            return Found{&menu, i};
        }
    }
    return {};
}

Found find(Menu &menu, UINT item, UINT flags) {
    // Lookup by position checks only this menu's own items, of any kind, including separators and
    // popups.
    if (flags & MF_BYPOSITION) return item < menu.items.size() ? Found{&menu, item} : Found{};
    return findCommand(menu, item);
}

MenuItem *itemOf(Menu &menu, UINT item, UINT flags) {
    const Found f = find(menu, item, flags);
    return f.menu != nullptr ? &f.menu->items[f.index] : nullptr;
}

}  // namespace

void AppendMenu(Menu &menu, UINT flags, UINT id, const char *text) {
    MenuItem item;
    // A separator is stored with id 0 and empty text, and lookup by command skips it.
    item.id = (flags & MF_SEPARATOR) ? 0 : id;
    item.text = text != nullptr && !(flags & MF_SEPARATOR) ? text : "";
    // MF_POPUP is stripped because a popup needs a sub-menu, and only AppendPopup supplies one.
    item.flags = flags & (kStateBits & ~MF_POPUP);
    menu.items.push_back(std::move(item));
}

void AppendPopup(Menu &menu, const char *text, Menu popup) {
    MenuItem item;
    item.text = text != nullptr ? text : "";
    item.flags = MF_POPUP;
    item.popup = std::move(popup);
    menu.items.push_back(std::move(item));
}

UINT EnableMenuItem(Menu &menu, UINT item, UINT flags) {
    MenuItem *found = itemOf(menu, item, flags);
    if (found == nullptr) return kMenuError;
    // Replaces both bits and returns the old ones. An item with MF_GRAYED that gets MF_DISABLED
    // ends with MF_DISABLED alone, and the call returns MF_GRAYED.
    const UINT previous = found->flags & (MF_GRAYED | MF_DISABLED);
    found->flags = (found->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return previous;
}

UINT CheckMenuItem(Menu &menu, UINT item, UINT flags) {
    MenuItem *found = itemOf(menu, item, flags);
    if (found == nullptr) return kMenuError;
    const UINT previous = found->flags & MF_CHECKED;
    // Only the check bit changes; an MF_BYPOSITION in flags serves the lookup alone.
    found->flags = (found->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return previous;
}

bool DeleteMenu(Menu &menu, UINT item, UINT flags) {
    const Found f = find(menu, item, flags);
    if (f.menu == nullptr) return false;
    // Lookup by command erases the item from whichever sub-menu holds it. Erasing a popup drops
    // its whole sub-menu with it.
    f.menu->items.erase(f.menu->items.begin() + static_cast<ptrdiff_t>(f.index));
    return true;
}

UINT GetMenuState(const Menu &menu, UINT item, UINT flags) {
    const MenuItem *found = itemOf(const_cast<Menu &>(menu), item, flags);
    if (found == nullptr) return kMenuError;
    UINT state = found->flags & kStateBits;
    // A popup adds its item count, cut to 8 bits, in bits 8 to 15, so 3 items give 0x300 |
    // MF_POPUP.
    if (found->flags & MF_POPUP) state |= static_cast<UINT>(found->popup.items.size() & 0xFF) << 8;
    return state;
}

int GetMenuItemCount(const Menu &menu) { return static_cast<int>(menu.items.size()); }

UINT GetMenuItemID(const Menu &menu, int position) {
    if (position < 0 || static_cast<size_t>(position) >= menu.items.size()) return kMenuError;
    const MenuItem &item = menu.items[static_cast<size_t>(position)];
    // A popup has no command id. A separator reports 0.
    return (item.flags & MF_POPUP) ? kMenuError : item.id;
}

Menu *GetSubMenu(Menu &menu, int position) {
    if (position < 0 || static_cast<size_t>(position) >= menu.items.size()) return nullptr;
    MenuItem &item = menu.items[static_cast<size_t>(position)];
    return (item.flags & MF_POPUP) ? &item.popup : nullptr;
}

std::string GetMenuString(const Menu &menu, UINT item, UINT flags) {
    const MenuItem *found = itemOf(const_cast<Menu &>(menu), item, flags);
    return found != nullptr ? found->text : std::string{};
}

}  // namespace orvo::ctl
