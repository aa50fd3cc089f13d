#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {

// Modifier bits of a shortcut.
enum ShortcutModifier : uint8_t {
    kModControl = 1,
    kModAlt = 2,
    kModShift = 4,
    kModSuper = 8,
};

// One key chord. `key` is the key's canonical name: "A" to "Z", "0" to "9", "F1" to "F24",
// "Space", "Tab", "Enter", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
// "PageDown", "Up", "Down", "Left", "Right", or one ASCII punctuation character.
struct Shortcut {
    uint8_t modifiers = 0;
    std::string key;
    bool operator==(const Shortcut&) const = default;
};

// Accelerator text: tokens joined by "+", case-insensitive; modifiers CommandOrControl,
// CmdOrCtrl, Control, Ctrl (Control), Command, Cmd, Super, Meta (Super), Alt, Option, Shift;
// exactly one key, last. "+" as the key is written "Ctrl++". Anything else fails.
Result<Shortcut> parse_shortcut(std::string_view text);

enum class ShortcutState { pressed, released };

// Main thread. A held chord is reported pressed once; auto-repeat is not reported.
using HotkeyHandler = std::function<void(const Shortcut&, ShortcutState)>;

// The global hotkey service: chords grabbed for the whole desktop.
class GlobalHotkey {
  public:
    virtual ~GlobalHotkey() = default;
    virtual void set_handler(HotkeyHandler handler) = 0;
    // Main thread. Fails when the key has no key code here or another client holds the chord.
    virtual Status register_shortcut(const Shortcut& shortcut) = 0;
    // Main thread. The shortcut as the desktop writes accelerators in its menus ("Ctrl+Alt+M"
    // for "CommandOrControl+Alt+M"), in the desktop's language.
    virtual std::string label(const Shortcut& shortcut) const = 0;
};

}  // namespace vantor
