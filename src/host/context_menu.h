#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "host/app_state.h"
#include "engine/settings.h"
#include "platform/menu.h"

namespace vantor {

struct ProviderChoice {
    std::string_view key;  // after "providers:"
    ProviderDisplay value;
    std::string_view text;
};

struct WordingChoice {
    std::string_view key;  // after "wording:"
    Wording value;
    std::string_view text;
};

// The "Providers" and "Wording" submenus, in menu order; the menu events look keys up here.
inline constexpr std::array<ProviderChoice, 4> kProviderChoices{{
    {"auto", ProviderDisplay::auto_, "Automatic (hide unavailable)"},
    {"both", ProviderDisplay::both, "Both"},
    {"claude", ProviderDisplay::claude, "Claude only"},
    {"codex", ProviderDisplay::codex, "Codex only"},
}};

inline constexpr std::array<WordingChoice, 3> kWordingChoices{{
    {"auto", Wording::auto_, "Theme default"},
    {"plain", Wording::plain, "Plain (what's left, refill times)"},
    {"technical", Wording::technical, "Technical (used %, countdowns)"},
}};

inline constexpr std::string_view kToggleText = "Show / hide widget";
inline constexpr std::string_view kConnectText = "Connect Claude account\u2026";
inline constexpr std::string_view kThemeMenuId = "theme-menu";
inline constexpr std::string_view kThemeMenuText = "Theme";
// Where the "Theme" submenu joins the context menu: after "toggle" and "refresh".
inline constexpr size_t kThemeMenuIndex = 2;

// "Show / hide widget", followed by a tab and the hotkey's label (as the desktop writes it) when
// a shortcut was registered; the label is taken verbatim.
std::string toggle_label(std::string_view hotkey_label, bool registered);

// Creates the items in setup's order and assembles the menu: "toggle" (with `toggle_text`),
// "refresh", "reset-position", the "Providers", "Claude account" and "Wording" submenus, a
// separator, "alerts", "fade", "autostart", a separator and "quit". Marks follow `settings`
// and `autostart_enabled`; "claude:disconnect" starts disabled. The first failing operation's
// error is returned and everything made so far is released.
Result<MenuHandles> build_context_menu(MenuService& menus, const Settings& settings,
                                       bool autostart_enabled, std::string_view toggle_text);

}  // namespace vantor
