#include "engine/app_state.h"

#include <cstdio>
#include <cstdlib>

#include "engine/sign_in_windows.h"
#include "platform/shell.h"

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
    // A null state is refused without using up the single registration.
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
        // An unchanged value skips the path lookup and the save, so it succeeds even without a
        // settings directory.
        if (live->claude_source != value) {
            const auto path = settings_path(app);
            if (!path) {
                return false;  // "Settings directory unavailable"
            }
            // Edits a copy, so the live settings change only after the file has been written.
            Settings changed = *live;
            changed.claude_source = value;
            if (!save_settings(*path, changed)) {
                return false;
            }
            *live = std::move(changed);
        }
    }
    if (state.claude_code_item) {
        (void)state.claude_code_item->set_checked(value == ClaudeSource::auto_ ||
                                                  value == ClaudeSource::code);
    }
    return true;
}

AppUsageOutlet::AppUsageOutlet(std::shared_ptr<AppHandle> app)
    : kept_(std::move(app)), app_(*kept_) {}

AppUsageOutlet::AppUsageOutlet(const AppHandle& app) : app_(app) {}

SnapshotList& AppUsageOutlet::snapshots() {
    return app_.state().snapshots;
}

void AppUsageOutlet::send_usage_event(std::string payload_json) {
    if (const auto& events = app_.services().events) {
        (void)events->emit(kUsageEvent, std::move(payload_json));
    }
}

bool AppUsageOutlet::has_tooltip() const {
    return app_.services().tray != nullptr;
}

void AppUsageOutlet::set_tooltip(std::string text) {
    if (const auto& tray = app_.services().tray) {
        (void)tray->set_tooltip(std::move(text));
    }
}

void AppUsageOutlet::notify(std::string title, std::string body) {
    if (const auto& notifier = app_.services().notifier) {
        (void)notifier->show(std::move(title), std::move(body));
    }
}

RefreshPorts refresh_ports(const std::shared_ptr<AppHandle>& app, std::string_view provider) {
    RefreshPorts ports;
    ports.outlet = std::make_shared<AppUsageOutlet>(app);
    ports.settings = [app] { return app->state().settings.copy(); };
    if (std::shared_ptr<IdleSource> idle = app->services().idle) {
        ports.idle_seconds = [idle] { return idle->seconds_since_last_input(); };
    }
    ports.data_dir = app->services().data_dir;
    if (provider == kClaude) {
        ports.claude = app->state().connect_state;
    }
    return ports;
}

void publish_snapshot(const AppHandle& app, const UsageSnapshot& snapshot) {
    AppUsageOutlet outlet(app);
    publish_snapshot(outlet, snapshot);
}

bool ShellCookieReader::available() {
    return shell_ != nullptr && window_exists(*shell_, "main");
}

Result<std::vector<Cookie>> ShellCookieReader::cookies(const std::string& url) {
    if (shell_ == nullptr) {
        return Error{kCookiesReadError};
    }
    return shell_->website_data().cookies(url);
}

}  // namespace vantor
