#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "host/claude_account/connect.h"
#include "base/guarded.h"
#include "engine/publish.h"
#include "engine/refresh_signal.h"
#include "engine/settings.h"
#include "engine/snapshot.h"
#include "platform/idle.h"
#include "platform/menu.h"
#include "platform/menu_item.h"
#include "platform/notifier.h"
#include "platform/publish_sink.h"

namespace vantor {

class Shell;
class PointerDevice;

// The one record that the host, the refresh tasks and the Claude connection share. Built once
// at the end of setup and kept until exit. Lock order: the ClaudeConnection state mutex before
// `settings` and `snapshots`; `snapshots.tooltip_order` before `snapshots.latest`; otherwise
// never two of the AppState mutexes at once; none of them, except `snapshots.tooltip_order`,
// while waiting for the main thread.
// The "Theme" submenu's check items with their theme ids.
using ThemeItems = std::vector<std::pair<std::string, std::shared_ptr<MenuItemHandle>>>;

// The context menu and the items later code changes; all null or empty without a menu. The
// "claude:code" check item's mark follows `claude_source` (set_claude_source); the connection
// tasks change the connect and disconnect items.
struct MenuHandles {
    std::shared_ptr<ContextMenu> menu;
    // The "providers:" and "wording:" check items with their values, in menu order.
    std::vector<std::pair<ProviderDisplay, std::shared_ptr<MenuItemHandle>>> provider_items;
    std::vector<std::pair<Wording, std::shared_ptr<MenuItemHandle>>> wording_items;
    std::shared_ptr<MenuItemHandle> alerts_item;
    std::shared_ptr<MenuItemHandle> fade_item;
    std::shared_ptr<MenuItemHandle> autostart_item;
    std::shared_ptr<MenuItemHandle> connect_item;
    std::shared_ptr<MenuItemHandle> disconnect_item;
    std::shared_ptr<MenuItemHandle> claude_code_item;
    // The "Theme" submenu's items in registration order; empty until the page first registers
    // its themes. The main thread sets their marks under its lock. Shared, so that the record
    // can be built by the context menu's builder and moved into the state.
    std::shared_ptr<Guarded<ThemeItems>> theme_items = std::make_shared<Guarded<ThemeItems>>();
};

struct AppState {
    // One handle per provider, Claude then Codex; `refresh` notifies every entry.
    std::vector<RefreshSignal> refresh_signals;
    // The context menu and its items.
    MenuHandles menu;
    // The Claude entry of `refresh_signals`, notified after every connection change.
    RefreshSignal claude_refresh;
    std::shared_ptr<ClaudeConnection> connect_state;
    // The latest snapshot per provider and the lock that orders the tray tooltip's writes.
    SnapshotList snapshots;
    // The live settings.
    Guarded<Settings> settings;
};

// The state as setup builds it: the two providers' signals (Claude first), a new Claude
// connection holding `notice` at generation 0, no snapshots, the given settings.
std::shared_ptr<AppState> make_app_state(Settings settings, const RefreshSignal& claude,
                                         const RefreshSignal& codex,
                                         std::optional<std::string_view> notice = kStartupNotice);

// What the tasks, commands and menu handlers reach through the application shell. Every service
// may be absent.
struct AppServices {
    std::shared_ptr<EventSink> events;   // absent: events go nowhere
    std::shared_ptr<TrayTooltip> tray;   // absent: there is no tray icon "main"
    std::shared_ptr<Notifier> notifier;  // absent: notifications go nowhere
    std::shared_ptr<IdleSource> idle;    // absent: the idle time is unknown (never idle)
    std::optional<std::filesystem::path> config_dir;  // settings.json, placement
    std::optional<std::filesystem::path> data_dir;    // history files
    // The desktop shell: windows, the shared website data store (the web sign-in) and the main
    // thread. Absent: no windows and no web sign-in. Not owned; it lives until exit.
    Shell* shell = nullptr;
    std::shared_ptr<PointerDevice> pointer;  // absent: pointer queries fail
    // Ends the process at once with code 0. Absent: quitting does nothing.
    std::function<void()> quit;
};

// The application handle that every task, command and menu handler holds (shared).
class AppHandle {
  public:
    explicit AppHandle(AppServices services) : services_(std::move(services)) {}
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    const AppServices& services() const { return services_; }

    // Registers the shared state; only the first registration counts (false for later ones).
    bool manage(std::shared_ptr<AppState> state);
    // The registered state. Its absence is a programming error: the process stops.
    AppState& state() const;
    // The registered state, or null.
    std::shared_ptr<AppState> find_state() const;

    // Further managed state, one value per type (the placement store, ...). Only the first
    // registration of a type counts (false for later ones).
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        if (!value) {
            return false;
        }
        return extra_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    // The registered value of a type, or null.
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto it = extra_.find(std::type_index(typeid(T)));
        return it == extra_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    // The registered value of a type. Its absence is a programming error: the process stops.
    template <class T>
    T& get(const char* type_name) const {
        std::shared_ptr<T> value = find<T>();
        if (!value) {
            std::fprintf(stderr, "state not managed: %s\n", type_name);
            std::abort();
        }
        return *value;
    }

  private:
    AppServices services_;
    mutable std::mutex mutex_;
    std::shared_ptr<AppState> state_;
    std::map<std::type_index, std::shared_ptr<void>> extra_;
};

// settings.json in the application configuration directory; none when that is unknown.
std::optional<std::filesystem::path> settings_path(const AppHandle& app);

// Changes the Claude source of the live settings, saving first under the settings mutex; a
// failed save leaves the live value as it was. Then, with the mutex released, brings the
// "claude:code" check mark in line (checked for auto and code), also when nothing changed.
bool set_claude_source(const AppHandle& app, ClaudeSource value);

}  // namespace vantor
