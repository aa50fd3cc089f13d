/*
 * Builds the context menu as a tree of handles and returns those that other code needs later, such
 * as the check items whose marks change. Items come from the menu service, submenus are filled as
 * their items are made, and the top-level menu is put together last from one ordered list.
 * Creation and appending report through one shared error, so the first failure ends the build. The
 * label helper composes the text a caller can pass in for the "toggle" item.
 */
#include "host/context_menu.h"

#include "host/app_state.h"

namespace vantor {

// With `registered` false the label is ignored, whatever it holds. With it true, "Ctrl+K" gives
// "Show / hide widget", a tab and "Ctrl+K"; an empty label still leaves the tab at the end.
std::string toggle_label(std::string_view hotkey_label, bool registered) {
    std::string label(kToggleText);
    if (registered) {
        label += '\t';
        label += hotkey_label;
    }
    return label;
}

namespace {

// Unwraps a result into `out`, or leaves the error in `failure`.
template <class T>
bool take(Result<T> made, T& out, Error& failure) {
    // On failure `out` keeps its old value and only `failure` changes, so a caller must test the
    // answer before using `out`.
    if (!made) {
        failure = std::move(made.error());
        return false;
    }
    out = std::move(*made);
    return true;
}

// The entry is taken by value, so passing a handle shares it: the caller's own pointer stays valid
// after the append and can still be stored in the answer.
bool add(MenuContainer& container, std::shared_ptr<MenuEntry> entry, Error& failure) {
    if (Status added = container.append(std::move(entry)); !added) {
        failure = std::move(added.error());
        return false;
    }
    return true;
}

}  // namespace

Result<MenuHandles> build_context_menu(MenuService& menus, const Settings& settings,
                                              bool autostart_enabled,
                                              std::string_view toggle_text) {
    MenuHandles h;
    Error failure;
    std::shared_ptr<SubmenuHandle> providers_menu;
    std::shared_ptr<SubmenuHandle> wording_menu;
    std::shared_ptr<SubmenuHandle> claude_menu;
    std::shared_ptr<MenuItemHandle> toggle;
    std::shared_ptr<MenuItemHandle> refresh;
    std::shared_ptr<MenuItemHandle> reset;
    std::shared_ptr<MenuEntry> separator_1;
    std::shared_ptr<MenuEntry> separator_2;
    std::shared_ptr<MenuItemHandle> quit;

    // A lambda lets each failing step leave through a plain `return false` with the error already
    // in `failure`. The `||` chains stop at the first failure, so no later item is created and the
    // first error is not overwritten.
    auto build = [&]() -> bool {
        if (!take(menus.create_check_item("alerts", "Limit alerts", true, settings.alerts),
                  h.alerts_item, failure) ||
            !take(menus.create_check_item("fade", "Fade when idle", true, settings.fade),
                  h.fade_item, failure) ||
            !take(menus.create_check_item("autostart", "Start at login", true,
                                          autostart_enabled),
                  h.autostart_item, failure)) {
            return false;
        }
        if (!take(menus.create_submenu("providers-menu", "Providers", true), providers_menu,
                  failure)) {
            return false;
        }
        // The id is the prefix plus the table key, for instance "providers:both". The menu events
        // cut the same prefix off and look the rest up in the same table, so prefix and keys must
        // change on both sides together.
        for (const ProviderChoice& choice : kProviderChoices) {
            std::shared_ptr<MenuItemHandle> item;
            if (!take(menus.create_check_item("providers:" + std::string(choice.key),
                                              std::string(choice.text), true,
                                              settings.provider_display == choice.value),
                      item, failure) ||
                !add(*providers_menu, item, failure)) {
                return false;
            }
            // Moved only after the append, which needed the handle. The pair keeps the enum value
            // beside its item so that a later choice can set the marks by comparing values.
            h.provider_items.emplace_back(choice.value, std::move(item));
        }
        if (!take(menus.create_submenu("wording-menu", "Wording", true), wording_menu, failure)) {
            return false;
        }
        // Same scheme as the providers: ids such as "wording:plain", and a mark on the item whose
        // value equals the current setting.
        for (const WordingChoice& choice : kWordingChoices) {
            std::shared_ptr<MenuItemHandle> item;
            if (!take(menus.create_check_item("wording:" + std::string(choice.key),
                                              std::string(choice.text), true,
                                              settings.wording == choice.value),
                      item, failure) ||
                !add(*wording_menu, item, failure)) {
                return false;
            }
            h.wording_items.emplace_back(choice.value, std::move(item));
        }
        // Both the automatic source and the explicit code source count as using this login, so the
        // item is marked for either of them; any other source leaves it unmarked.
        const bool code_login = settings.claude_source == ClaudeSource::auto_ ||
                                settings.claude_source == ClaudeSource::code;
        if (!take(menus.create_item("claude:connect", std::string(kConnectText), true),
                  h.connect_item, failure) ||
            !take(menus.create_item("claude:disconnect", "Disconnect", false), h.disconnect_item,
                  failure) ||
            !take(menus.create_check_item("claude:code", "Use Claude Code login", true,
                                          code_login),
                  h.claude_code_item, failure) ||
            !take(menus.create_submenu("claude-menu", "Claude account", true), claude_menu,
                  failure) ||
            !add(*claude_menu, h.connect_item, failure) ||
            !add(*claude_menu, h.disconnect_item, failure) ||
            !add(*claude_menu, h.claude_code_item, failure)) {
            return false;
        }
        if (!take(menus.create_item("toggle", std::string(toggle_text), true), toggle, failure) ||
            !take(menus.create_item("refresh", "Refresh now", true), refresh, failure) ||
            !take(menus.create_item("reset-position", "Reset widget position", true), reset,
                  failure) ||
            !take(menus.create_separator(), separator_1, failure) ||
            !take(menus.create_separator(), separator_2, failure) ||
            !take(menus.create_item("quit", "Quit", true), quit, failure) ||
            !take(menus.create_menu(), h.menu, failure)) {
            return false;
        }
        // Menu order, which differs from creation order: the account submenu is made after
        // "Wording" but stands before it. "toggle" and "refresh" must stay at indexes 0 and 1,
        // because kThemeMenuIndex is 2 and counts on them; inserting "Theme" there moves
        // "reset-position" from 2 to 3.
        const std::shared_ptr<MenuEntry> order[] = {
            toggle,      refresh,      reset,        providers_menu, claude_menu, wording_menu,
            separator_1, h.alerts_item, h.fade_item, h.autostart_item, separator_2, quit,
        };
        for (const auto& entry : order) {
            if (!add(*h.menu, entry, failure)) {
                return false;
            }
        }
        return true;
    };
    // `h` can be half filled at this point; returning the error drops it along with the local
    // handles.
    if (!build()) {
        return failure;
    }
    return h;
}

}  // namespace vantor
