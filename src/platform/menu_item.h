#pragma once

#include <string>

#include "base/result.h"

namespace vantor {

// Anything a menu can hold: an item, a check item, a submenu or a separator. Handles are shared;
// an entry may sit in one menu at a time.
class MenuEntry {
  public:
    virtual ~MenuEntry() = default;
};

// A native menu item held across threads. Each operation is carried out on the main thread and
// the caller waits for it, so it must not be called while holding a lock the main thread takes.
class MenuItemHandle : public MenuEntry {
  public:
    // Check items only. Setting a mark from code sends no menu event.
    virtual Status set_checked(bool checked) = 0;
    virtual Result<bool> is_checked() = 0;
    // Plain text: no mnemonics, no markup.
    virtual Status set_text(std::string text) = 0;
    virtual Status set_enabled(bool enabled) = 0;
};

}  // namespace vantor
