/*
 * Implements in-memory versions of the tray, the global hotkey and launch at login, for tests that
 * need no desktop. Each keeps what it was told, can be made to fail, and where the desktop would
 * send events the test calls report() to run the stored handler directly. The tray and login fakes
 * guard their state with a mutex; the hotkey has none, so its calls must not overlap between
 * threads.
 */
#include "support/fake_desktop.h"

#include <algorithm>

namespace vantor::test {

Status FakeTrayIcon::set_tooltip(std::string text) {
    std::lock_guard lock(mutex_);
    tooltip_ = std::move(text);
    return {};
}

Result<std::string> FakeTrayIcon::tooltip() {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

void FakeTrayIcon::report(const TrayEvent& event) const {
    // Runs on the caller's thread without the mutex, so the handler can change this icon's
    // tooltip.
    if (options_.on_event) {
        options_.on_event(event);
    }
}

Result<std::shared_ptr<TrayIcon>> FakeTrayService::build(TrayOptions options) {
    std::lock_guard lock(mutex_);
    if (failure_) {
        Error e{*failure_};
        // Cleared on use, so the build after it succeeds again.
        failure_.reset();
        return e;
    }
    if (icons_.contains(options.id)) {
        return Error{"A tray icon with this id exists"};
    }
    auto icon = std::make_shared<FakeTrayIcon>(options);
    icons_.emplace(options.id, icon);
    return std::shared_ptr<TrayIcon>(icon);
}

std::shared_ptr<TrayIcon> FakeTrayService::find(std::string_view id) {
    // Takes no lock itself, because icon() locks the same non-recursive mutex.
    return icon(id);
}

std::shared_ptr<FakeTrayIcon> FakeTrayService::icon(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second;
}

void FakeTrayService::fail_build(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

void FakeHotkey::set_handler(HotkeyHandler handler) {
    handler_ = std::move(handler);
}

Status FakeHotkey::register_shortcut(const Shortcut& shortcut) {
    // A refused shortcut is not recorded, so report() cannot deliver it.
    if (refused_) {
        return Error{"The hotkey is taken by another program"};
    }
    registered_.push_back(shortcut);
    return {};
}

std::string FakeHotkey::label(const Shortcut& shortcut) const {
    std::string text;
    // Shift and Control with the key K give "Shift+Ctrl+K", whatever order the bits were combined
    // in.
    text += (shortcut.modifiers & kModShift) != 0 ? "Shift+" : "";
    text += (shortcut.modifiers & kModControl) != 0 ? "Ctrl+" : "";
    text += (shortcut.modifiers & kModAlt) != 0 ? "Alt+" : "";
    text += (shortcut.modifiers & kModSuper) != 0 ? "Super+" : "";
    return text + shortcut.key;
}

void FakeHotkey::report(ShortcutState state) {
    if (handler_ && !registered_.empty()) {
        handler_(registered_.front(), state);
    }
}

// Callers hold the mutex. The operation is recorded before the failure check, so failed attempts
// show up in calls() too.
Status FakeLaunchAtLogin::step(const std::string& operation) {
    calls_.push_back(operation);
    if (std::ranges::count(failing_, operation) > 0) {
        return Error{"Launch at login failed: " + operation};
    }
    return {};
}

Result<bool> FakeLaunchAtLogin::is_enabled() {
    std::lock_guard lock(mutex_);
    if (Status s = step("query"); !s) {
        return s.error();
    }
    return enabled_;
}

Status FakeLaunchAtLogin::enable() {
    std::lock_guard lock(mutex_);
    Status s = step("enable");
    // The state changes only when the step succeeded, as in disable().
    if (s) {
        enabled_ = true;
    }
    return s;
}

Status FakeLaunchAtLogin::disable() {
    std::lock_guard lock(mutex_);
    Status s = step("disable");
    if (s) {
        enabled_ = false;
    }
    return s;
}

void FakeLaunchAtLogin::fail(std::string operation, bool failing) {
    std::lock_guard lock(mutex_);
    // Removing first keeps at most one entry per operation, so a single call with failing set to
    // false clears it.
    std::erase(failing_, operation);
    if (failing) {
        failing_.push_back(std::move(operation));
    }
}

bool FakeLaunchAtLogin::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

std::vector<std::string> FakeLaunchAtLogin::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace vantor::test
