/*
 * Turns the id of a chosen menu item into its effect. Ids with a prefix carry a key for the theme,
 * provider or wording choice; the others are matched whole. A settings choice updates marks, then
 * the live settings and their file, and most of these choices then tell the page through an event
 * whose payload is JSON text. Marks live in the menu handles of the application state, so the
 * handlers read the wanted value of a check item from the item itself.
 */
#include "host/menu_events.h"

#include <nlohmann/json.hpp>

#include "host/claude_account/connect.h"
#include "host/context_menu.h"
#include "host/widget_toggle.h"

namespace vantor {

void save_settings_quietly(const AppHandle& app, const Settings& settings) {
    if (const auto path = settings_path(app)) {
        (void)save_settings(*path, settings);
    }
}

namespace {

// The item's mark, or `fallback` when there is no item or it cannot be read.
bool read_mark(const std::shared_ptr<MenuItemHandle>& item, bool fallback) {
    if (!item) {
        return fallback;
    }
    Result<bool> mark = item->is_checked();
    return mark ? *mark : fallback;
}

void send(const HostContext& host, std::string_view event, std::string payload_json) {
    if (const auto& events = host.app->services().events) {
        (void)events->emit(event, std::move(payload_json));
    }
}

// Event payloads are JSON texts, so a plain name needs quotes and escapes: dark becomes "dark"
// with its quotes. Invalid UTF-8 is replaced instead of throwing.
std::string json_text(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Changes the live settings and saves them, both under the settings mutex.
template <class Change>
void change_settings(const HostContext& host, AppState& state, Change&& change) {
    // Held until the save returns, so two changes reach the file in the order they were made. The
    // callers send their event after this function has returned and the lock is free.
    auto live = state.settings.lock();
    change(*live);
    save_settings_quietly(*host.app, *live);
}

template <class Value>
void mark_group(const std::vector<std::pair<Value, std::shared_ptr<MenuItemHandle>>>& items,
                Value chosen) {
    // Each item is set, the chosen one included, so choosing the current value again leaves it
    // marked and the others clear.
    for (const auto& [value, item] : items) {
        if (item) {
            (void)item->set_checked(value == chosen);
        }
    }
}

void choose_theme(const HostContext& host, AppState& state, std::string_view theme) {
    {
        // The inner block releases the theme list before change_settings takes the settings mutex,
        // so the two locks are not held together here.
        auto items = state.menu.theme_items->lock();
        for (const auto& [id, item] : *items) {
            if (item) {
                (void)item->set_checked(id == theme);
            }
        }
    }
    // The id is stored as given, without a lookup in the list; the provider and wording choices
    // below go through their tables first.
    change_settings(host, state, [&](Settings& s) { s.theme = std::string(theme); });
    send(host, "theme", json_text(theme));
}

void choose_provider_display(const HostContext& host, AppState& state, std::string_view key) {
    for (const ProviderChoice& choice : kProviderChoices) {
        // For "both" the matching row supplies the enum value, which drives marks, settings and
        // event alike. A key without a row falls out of the loop with nothing changed.
        if (choice.key == key) {
            mark_group(state.menu.provider_items, choice.value);
            change_settings(host, state, [&](Settings& s) { s.provider_display = choice.value; });
            send(host, "provider-display", json_text(provider_display_name(choice.value)));
            return;
        }
    }
}

void choose_wording(const HostContext& host, AppState& state, std::string_view key) {
    for (const WordingChoice& choice : kWordingChoices) {
        if (choice.key == key) {
            mark_group(state.menu.wording_items, choice.value);
            change_settings(host, state, [&](Settings& s) { s.wording = choice.value; });
            send(host, "wording", json_text(wording_name(choice.value)));
            return;
        }
    }
}

void switch_autostart(const HostContext& host, AppState& state) {
    // The mark already shows the state after the click, so it is the wanted one. If it cannot be
    // read, `wanted` is false and autostart is switched off.
    const bool wanted = read_mark(state.menu.autostart_item, false);
    // Starting from an error sends a missing autostart service down the same path as a failed
    // switch, so the mark is reverted in both cases.
    Status done = Error{"Launch at login unavailable"};
    if (host.autostart) {
        done = wanted ? host.autostart->enable() : host.autostart->disable();
    }
    if (!done && state.menu.autostart_item) {
        // Back to the state before the click.
        (void)state.menu.autostart_item->set_checked(!wanted);
    }
}

// The view is cut only on a match. A failed test leaves it whole, which lets the caller try
// several prefixes on the same variable.
bool strip_prefix(std::string_view& id, std::string_view prefix) {
    if (!id.starts_with(prefix)) {
        return false;
    }
    id.remove_prefix(prefix.size());
    return true;
}

}  // namespace

void on_menu_event(const HostContext& host, std::string_view id) {
    AppState& state = host.app->state();
    // `rest` stays in scope through the whole chain. "providers:claude" fails the "theme:" test
    // unchanged, then becomes "claude" for the provider lookup. The whole-id branches compare
    // `id`, which is never cut.
    if (std::string_view rest = id; strip_prefix(rest, "theme:")) {
        choose_theme(host, state, rest);
    } else if (strip_prefix(rest, "providers:")) {
        choose_provider_display(host, state, rest);
    } else if (strip_prefix(rest, "wording:")) {
        choose_wording(host, state, rest);
    } else if (id == "toggle") {
        toggle_widget(host);
    } else if (id == "refresh") {
        for (const RefreshSignal& signal : state.refresh_signals) {
            signal.notify();
        }
    } else if (id == "reset-position") {
        if (host.request_position_reset) {
            host.request_position_reset();
        }
    } else if (id == "quit") {
        if (host.quit) {
            host.quit();
        }
    } else if (id == "claude:connect") {
        start_connect_claude(host.app);
    } else if (id == "claude:disconnect") {
        start_disconnect_claude(host.app);
    } else if (id == "claude:code") {
        start_use_claude_code_login(host.app);
    } else if (id == "alerts") {
        // Read before the settings are locked, with true as the fallback. Alerts are only saved;
        // "fade" below also sends an event.
        const bool mark = read_mark(state.menu.alerts_item, true);
        change_settings(host, state, [&](Settings& s) { s.alerts = mark; });
    } else if (id == "fade") {
        const bool mark = read_mark(state.menu.fade_item, true);
        change_settings(host, state, [&](Settings& s) { s.fade = mark; });
        // These words are valid JSON as they stand, so they skip json_text, which would turn them
        // into strings.
        send(host, "fade", mark ? "true" : "false");
    } else if (id == "autostart") {
        switch_autostart(host, state);
    }
}

}  // namespace vantor
