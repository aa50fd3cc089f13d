#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/app_state.h"
#include "base/files.h"
#include "host/context_menu.h"
#include "host/host_context.h"
#include "host/menu_events.h"
#include "support/fake_desktop.h"
#include "support/fake_menu.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vantor::test {

// One thing the handlers did, with the bytes of settings.json at that moment ("" while there
// is no file).
struct JournalEntry {
    std::string what;  // "mark ID 0|1" or "event NAME PAYLOAD"
    std::string file;
};

inline std::string file_or_empty(const std::filesystem::path& path) {
    auto bytes = read_small_file(path);
    return bytes ? *bytes : std::string();
}

// Shared with tasks that may outlive the test's own objects.
class Journal {
  public:
    void add(JournalEntry entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<JournalEntry> all() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<JournalEntry> entries_;
};

// Events recorded together with the settings file as it was when each was sent.
class JournalEvents : public EventSink {
  public:
    JournalEvents(std::shared_ptr<Journal> journal, std::filesystem::path settings)
        : journal_(std::move(journal)), settings_(std::move(settings)) {}
    Status emit(std::string_view event, std::string payload_json) override {
        journal_->add({"event " + std::string(event) + " " + payload_json,
                       file_or_empty(settings_)});
        return {};
    }

  private:
    std::shared_ptr<Journal> journal_;
    std::filesystem::path settings_;
};

// The context menu over the fake menu service, wired to on_menu_event, on real files in a
// temporary configuration directory, with window `main` in a fake shell.
struct MenuHost {
    explicit MenuHost(Settings settings = default_settings(), bool autostart_on = false,
                      std::filesystem::path config = {})
        : config_dir(config.empty() ? dir / "config" : std::move(config)),
          autostart(std::make_shared<FakeLaunchAtLogin>(autostart_on)) {
        AppServices services;
        services.events = std::make_shared<JournalEvents>(log, config_dir / "settings.json");
        services.config_dir = config_dir;
        app = std::make_shared<AppHandle>(std::move(services));
        state = make_app_state(settings, claude_signal, codex_signal, std::nullopt);
        auto built = build_context_menu(*menus, settings, autostart_on,
                                        toggle_label(settings.hotkey, true));
        if (built) {
            state->menu = std::move(*built);
        }
        app->manage(state);
        window = shell.add_main_window();
        host.app = app;
        host.shell = &shell;
        host.autostart = autostart;
        host.request_position_reset = [this] { ++resets; };
        host.quit = [this] { ++quits; };
        menus->set_event_handler([this](const std::string& id) { on_menu_event(host, id); });
        menus->set_mark_observer([log = log, file = settings_file()](const std::string& id,
                                                                     bool checked) {
            log->add({"mark " + id + (checked ? " 1" : " 0"), file_or_empty(file)});
        });
    }

    std::filesystem::path settings_file() const { return config_dir / "settings.json"; }
    std::vector<JournalEntry> journal() const { return log->all(); }

    // Adds a "Theme" submenu the way the page's registration does, marking `active`.
    void add_themes(const std::vector<std::string>& ids, const std::string& active) {
        auto theme_menu = menus->create_submenu("theme-menu", "Theme", true);
        auto items = state->menu.theme_items->lock();
        for (const std::string& id : ids) {
            auto item = menus->create_check_item("theme:" + id, id, true, id == active);
            (void)(*theme_menu)->append(*item);
            items->emplace_back(id, *item);
        }
        (void)state->menu.menu->insert(*theme_menu, kThemeMenuIndex);
    }

    // Marks of a group, in menu order.
    template <class Items>
    static std::vector<bool> marks(const Items& items) {
        std::vector<bool> out;
        for (const auto& [value, item] : items) {
            auto mark = item->is_checked();
            out.push_back(mark && *mark);
        }
        return out;
    }

    TempDir dir;
    std::filesystem::path config_dir;
    std::shared_ptr<Journal> log = std::make_shared<Journal>();
    std::shared_ptr<FakeMenuService> menus = FakeMenuService::create();
    std::shared_ptr<FakeLaunchAtLogin> autostart;
    RefreshSignal claude_signal;
    RefreshSignal codex_signal;
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<AppState> state;
    FakeShell shell;
    std::shared_ptr<FakeWindow> window;
    HostContext host;
    int resets = 0;
    int quits = 0;
};

}  // namespace vantor::test
