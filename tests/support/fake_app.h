/*
 * Declares the recording services and the FakeApp that assembles them with shared state for tests.
 * FakeApp keeps shared pointers to the log, the idle source and the menu items, so a test can
 * steer inputs and read results while the application uses the same objects.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app_state.h"
#include "engine/settings.h"
#include "support/usage_rig.h"

namespace vantor::test {

class RecordingEvents : public EventSink {
  public:
    explicit RecordingEvents(std::shared_ptr<DeliveryLog> log) : log_(std::move(log)) {}
    Status emit(std::string_view event, std::string payload_json) override;
    // Atomic so that a test can switch failures on or off while another thread emits.
    std::atomic<bool> fail{false};

  private:
    std::shared_ptr<DeliveryLog> log_;
};

// Logs each tooltip text as a delivery with an empty second text.
class RecordingTray : public TrayTooltip {
  public:
    explicit RecordingTray(std::shared_ptr<DeliveryLog> log) : log_(std::move(log)) {}
    Status set_tooltip(std::string text) override;

  private:
    std::shared_ptr<DeliveryLog> log_;
};

// Reports every notification as shown after logging its title and body.
class RecordingNotifier : public Notifier {
  public:
    explicit RecordingNotifier(std::shared_ptr<DeliveryLog> log) : log_(std::move(log)) {}
    bool show(std::string title, std::string body) override;

  private:
    std::shared_ptr<DeliveryLog> log_;
};

// Idle seconds from a function (of a fake clock, say); NaN until one is set.
class FakeIdle : public IdleSource {
  public:
    double seconds_since_last_input() override;
    void set(std::function<double()> fn);

  private:
    std::mutex mutex_;
    std::function<double()> fn_;
};

// Keeps each value it is given, repeats included, so tests can count updates as well as read the
// last one. The mutex allows reading while another thread writes, and the getters return copies.
class RecordingMenuItem : public MenuItemHandle {
  public:
    Status set_checked(bool checked) override;
    Result<bool> is_checked() override;
    Status set_text(std::string text) override;
    Status set_enabled(bool enabled) override;
    std::vector<bool> marks() const;
    std::vector<std::string> texts() const;
    std::vector<bool> enabled_states() const;

  private:
    mutable std::mutex mutex_;
    std::vector<bool> marks_;
    std::vector<std::string> texts_;
    std::vector<bool> enabled_;
};

struct FakeAppOptions {
    Settings settings = default_settings();
    std::optional<std::filesystem::path> config_dir{};
    std::optional<std::filesystem::path> data_dir{};
    std::optional<std::string_view> notice{};  // the Claude connection's notice at start
    bool with_tray = true;
    // Not owned here: whoever passes it keeps it alive while the application uses it.
    Shell* shell = nullptr;  // windows and the sign-in store; absent: none
    std::shared_ptr<PointerDevice> pointer{};
};

// An application handle with recording services and the shared state registered.
struct FakeApp {
    explicit FakeApp(FakeAppOptions options = {});

    // Must stay declared before events, whose constructor argument it is; members are initialized
    // in declaration order.
    std::shared_ptr<DeliveryLog> log = std::make_shared<DeliveryLog>();
    std::shared_ptr<FakeIdle> idle = std::make_shared<FakeIdle>();
    std::shared_ptr<RecordingEvents> events;
    std::shared_ptr<RecordingMenuItem> claude_code_item = std::make_shared<RecordingMenuItem>();
    std::shared_ptr<RecordingMenuItem> connect_item = std::make_shared<RecordingMenuItem>();
    std::shared_ptr<RecordingMenuItem> disconnect_item = std::make_shared<RecordingMenuItem>();
    RefreshSignal claude_signal;
    RefreshSignal codex_signal;
    std::shared_ptr<AppHandle> app;
    // The same object that app manages, so changes made through either are seen by both.
    std::shared_ptr<AppState> state;

    // The payloads of the "usage" events, in order.
    std::vector<std::string> usage_payloads() const;
};

}  // namespace vantor::test
