#include "support/fake_app.h"

namespace vantor::test {

Status RecordingEvents::emit(std::string_view event, std::string payload_json) {
    // A failed emit leaves no trace in the log.
    if (fail) {
        return Error{"Could not emit"};
    }
    log_->add({Delivery::event, std::string(event), std::move(payload_json)});
    return {};
}

Status RecordingTray::set_tooltip(std::string text) {
    log_->add({Delivery::tooltip, std::move(text), {}});
    return {};
}

bool RecordingNotifier::show(std::string title, std::string body) {
    log_->add({Delivery::notification, std::move(title), std::move(body)});
    return true;
}

double FakeIdle::seconds_since_last_input() {
    std::lock_guard lock(mutex_);
    // The function runs with the mutex held, so it must not call set() on the same object.
    return fn_ ? fn_() : std::numeric_limits<double>::quiet_NaN();
}

void FakeIdle::set(std::function<double()> fn) {
    std::lock_guard lock(mutex_);
    fn_ = std::move(fn);
}

Status RecordingMenuItem::set_checked(bool checked) {
    std::lock_guard lock(mutex_);
    marks_.push_back(checked);
    return {};
}

Result<bool> RecordingMenuItem::is_checked() {
    std::lock_guard lock(mutex_);
    // The latest mark counts; an item that was never marked reads as unchecked.
    return !marks_.empty() && marks_.back();
}

Status RecordingMenuItem::set_text(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
    return {};
}

Status RecordingMenuItem::set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_.push_back(enabled);
    return {};
}

std::vector<bool> RecordingMenuItem::marks() const {
    std::lock_guard lock(mutex_);
    return marks_;
}

std::vector<std::string> RecordingMenuItem::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

std::vector<bool> RecordingMenuItem::enabled_states() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

// The log is declared before events, so it already exists when it is passed on here.
FakeApp::FakeApp(FakeAppOptions options) : events(std::make_shared<RecordingEvents>(log)) {
    AppServices services;
    services.events = events;
    // Without a tray, services.tray keeps its default value.
    if (options.with_tray) {
        services.tray = std::make_shared<RecordingTray>(log);
    }
    services.notifier = std::make_shared<RecordingNotifier>(log);
    services.idle = idle;
    services.config_dir = options.config_dir;
    services.data_dir = options.data_dir;
    services.shell = options.shell;
    services.pointer = options.pointer;
    app = std::make_shared<AppHandle>(std::move(services));
    state = make_app_state(options.settings, claude_signal, codex_signal, options.notice);
    // The items are placed in the state before manage() registers it, so the application never
    // gets a state without them.
    state->menu.claude_code_item = claude_code_item;
    state->menu.connect_item = connect_item;
    state->menu.disconnect_item = disconnect_item;
    app->manage(state);
}

std::vector<std::string> FakeApp::usage_payloads() const {
    return test::usage_payloads(*log);
}

}  // namespace vantor::test
