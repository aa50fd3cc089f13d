#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/menu_item.h"

namespace vantor {

class Window;

enum class MenuEntryKind { item, check_item, submenu, separator };

// One entry of a menu as it stands now.
struct MenuEntryState {
    MenuEntryKind kind = MenuEntryKind::item;
    std::string id;    // empty for a separator
    std::string text;  // the stored text, a tab included; empty for a separator
    bool enabled = true;
    bool checked = false;                  // check items only
    std::vector<MenuEntryState> children;  // submenus only
    bool operator==(const MenuEntryState&) const = default;
};

// An ordered list of entries: a submenu or a context menu. Main thread, or from another thread
// carried out on the main thread while the caller waits.
class MenuContainer {
  public:
    virtual ~MenuContainer() = default;
    // Fails for an entry of another service or one that already sits in a menu.
    virtual Status append(std::shared_ptr<MenuEntry> entry) = 0;
    // Index counted from 0; the entry count appends, a larger index fails.
    virtual Status insert(std::shared_ptr<MenuEntry> entry, size_t index) = 0;
    virtual Result<std::vector<MenuEntryState>> entries() = 0;
};

class SubmenuHandle : public MenuEntry, public MenuContainer {};

// Called once on the main thread: success when the popup has closed (dismissed or an item
// chosen; the choice itself arrives as a menu event), an error when it could not be shown.
using PopupDone = std::function<void(Status)>;

class ContextMenu : public MenuContainer {
  public:
    // Main thread. Pops the menu up over the window at the pointer position and returns; `done`
    // follows when it closes, or at once when it cannot be shown.
    virtual void popup(Window& window, PopupDone done) = 0;
};

// Receives the id of each item the user chooses, on the main thread. For a check item the mark
// has already been flipped by the menu itself.
using MenuEventHandler = std::function<void(const std::string& id)>;

// The native menu service. Texts are shown verbatim: no mnemonics ("_" and "&" stay), no markup.
// In an item's text, a tab splits the label from a right-aligned column holding the rest.
class MenuService {
  public:
    virtual ~MenuService() = default;

    virtual Result<std::shared_ptr<MenuItemHandle>> create_item(std::string id, std::string text,
                                                                bool enabled) = 0;
    virtual Result<std::shared_ptr<MenuItemHandle>> create_check_item(std::string id,
                                                                      std::string text,
                                                                      bool enabled,
                                                                      bool checked) = 0;
    virtual Result<std::shared_ptr<SubmenuHandle>> create_submenu(std::string id, std::string text,
                                                                  bool enabled) = 0;
    virtual Result<std::shared_ptr<MenuEntry>> create_separator() = 0;
    virtual Result<std::shared_ptr<ContextMenu>> create_menu() = 0;

    // One handler for every menu of the service; replaces the previous one.
    virtual void set_event_handler(MenuEventHandler handler) = 0;
};

}  // namespace vantor
