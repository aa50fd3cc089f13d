#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/hotkey.h"
#include "platform/tray.h"

namespace vantor::test {

class FakeTrayIcon : public TrayIcon {
  public:
    explicit FakeTrayIcon(TrayOptions options) : options_(std::move(options)) {}
    const std::string& id() const override { return options_.id; }
    Status set_tooltip(std::string text) override;
    Result<std::string> tooltip() override;

    const TrayOptions& options() const { return options_; }
    // The tray host reports an event to the icon's handler.
    void report(const TrayEvent& event) const;

  private:
    TrayOptions options_;
    std::mutex mutex_;
    std::string tooltip_ = options_.tooltip;
};

class FakeTrayService : public TrayService {
  public:
    Result<std::shared_ptr<TrayIcon>> build(TrayOptions options) override;
    std::shared_ptr<TrayIcon> find(std::string_view id) override;

    std::shared_ptr<FakeTrayIcon> icon(std::string_view id);
    // The next build fails with the text.
    void fail_build(std::string text);

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeTrayIcon>, std::less<>> icons_;
    std::optional<std::string> failure_;
};

class FakeHotkey : public GlobalHotkey {
  public:
    void set_handler(HotkeyHandler handler) override;
    Status register_shortcut(const Shortcut& shortcut) override;
    // As GTK writes it: "Shift+", "Ctrl+", "Alt+", "Super+" in this order, then the key.
    std::string label(const Shortcut& shortcut) const override;

    // Another client holds every chord: registrations fail.
    void refuse(bool refused) { refused_ = refused; }
    const std::vector<Shortcut>& registered() const { return registered_; }
    // The service reports the first registered shortcut.
    void report(ShortcutState state);

  private:
    HotkeyHandler handler_;
    std::vector<Shortcut> registered_;
    bool refused_ = false;
};

class FakeLaunchAtLogin : public LaunchAtLogin {
  public:
    explicit FakeLaunchAtLogin(bool enabled = false) : enabled_(enabled) {}
    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

    // Failures from now on, by operation: "query", "enable", "disable".
    void fail(std::string operation, bool failing = true);
    bool enabled() const;
    // Operations in call order.
    std::vector<std::string> calls() const;

  private:
    Status step(const std::string& operation);

    mutable std::mutex mutex_;
    bool enabled_;
    std::vector<std::string> failing_;
    std::vector<std::string> calls_;
};

}  // namespace vantor::test
