#include "host/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace vantor {

std::shared_ptr<AppState> make_app_state(Settings settings, const RefreshSignal& claude,
                                         const RefreshSignal& codex,
                                         std::optional<std::string_view> notice) {
    auto state = std::make_shared<AppState>();
    state->refresh_signals = {claude, codex};
    state->claude_refresh = claude;
    state->connect_state = std::make_shared<ClaudeConnection>(notice);
    *state->settings.lock() = std::move(settings);
    return state;
}

bool AppHandle::manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(mutex_);
    if (state_ || !state) {
        return false;
    }
    state_ = std::move(state);
    return true;
}

AppState& AppHandle::state() const {
    std::shared_ptr<AppState> state = find_state();
    if (!state) {
        std::fputs("state not managed: AppState\n", stderr);
        std::abort();
    }
    // The state lives until exit once registered.
    return *state;
}

std::shared_ptr<AppState> AppHandle::find_state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<std::filesystem::path> settings_path(const AppHandle& app) {
    return settings_path(app.services().config_dir);
}

bool set_claude_source(const AppHandle& app, ClaudeSource value) {
    AppState& state = app.state();
    {
        auto live = state.settings.lock();
        if (live->claude_source != value) {
            const auto path = settings_path(app);
            if (!path) {
                return false;  // "Settings directory unavailable"
            }
            Settings changed = *live;
            changed.claude_source = value;
            if (!save_settings(*path, changed)) {
                return false;
            }
            *live = std::move(changed);
        }
    }
    if (state.menu.claude_code_item) {
        (void)state.menu.claude_code_item->set_checked(value == ClaudeSource::auto_ ||
                                                       value == ClaudeSource::code);
    }
    return true;
}

}  // namespace vantor
