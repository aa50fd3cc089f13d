#include "host/setup.h"

#include <optional>

#include "base/product.h"
#include "host/claude_account/connect.h"
#include "host/claude_account/shell_cookie_reader.h"
#include "host/usage_outlet.h"
#include "engine/refresh.h"
#include "engine/settings.h"
#include "engine/snapshot.h"
#include "engine/providers/usage_readers.h"
#include "host/commands.h"
#include "host/context_menu.h"
#include "host/instance.h"
#include "host/menu_events.h"
#include "host/placement.h"
#include "host/widget_toggle.h"

namespace vantor {

SetupTasks SetupTasks::real() {
    SetupTasks tasks;
    tasks.check_saved_signin = [](std::shared_ptr<AppHandle> app) {
        start_check_saved_signin(std::move(app));
    };
    tasks.start_refresh = [](std::string_view provider, std::shared_ptr<AppHandle> app,
                             RefreshSignal signal) {
        ProviderOptions options;
        options.cookies = std::make_shared<ShellCookieReader>(app->services().shell);
        if (auto reader = make_usage_reader(provider, std::move(options))) {
            start_refresh_task(refresh_ports(app, provider), std::move(reader), std::move(signal));
        }
    };
    return tasks;
}

Result<std::shared_ptr<HostContext>> setup_app(const std::shared_ptr<AppHandle>& app,
                                               const SetupContext& context) {
    // The accessory policy (no taskbar or pager entry) belongs to the declared window.

    // Placement store.
    const auto& config_dir = app->services().config_dir;
    if (!config_dir) {
        return Error{"Could not resolve the application configuration directory"};
    }
    app->manage(std::make_shared<Store>(*config_dir / kPlacementFileName));

    // Settings: settings.json, else its backup, else the defaults; nothing is written.
    const Settings settings = load_startup_settings(settings_path(config_dir));

    // The handlers' context. The handlers only refer to it: the menu they belong to is part of
    // the application's state, and holding the context (which holds the application) from
    // there would make a cycle. The caller keeps it until exit.
    auto host = std::make_shared<HostContext>();
    const std::weak_ptr<HostContext> weak_host = host;
    host->app = app;
    host->shell = app->services().shell;
    host->autostart = context.autostart;
    host->request_position_reset = [app] { request_position_reset(*app); };
    host->quit = [app] {
        if (app->services().quit) {
            app->services().quit();
        }
    };

    // Launch at login: a failed query counts as off; nothing is switched.
    bool autostart_on = false;
    if (context.autostart) {
        auto enabled = context.autostart->is_enabled();
        autostart_on = enabled && *enabled;
    }

    // Hotkey, registered only here; any failure leaves the widget without one. The menu shows
    // it in the desktop's own notation; `settings.hotkey` keeps the text as written.
    bool registered = false;
    std::string hotkey_label;
    if (context.hotkey) {
        context.hotkey->set_handler([weak_host](const Shortcut& shortcut, ShortcutState state) {
            if (auto h = weak_host.lock()) {
                on_hotkey(*h, shortcut, state);
            }
        });
        if (!settings.hotkey.empty()) {
            if (auto shortcut = parse_shortcut(settings.hotkey)) {
                registered = context.hotkey->register_shortcut(*shortcut).ok();
                if (registered) {
                    hotkey_label = context.hotkey->label(*shortcut);
                }
            }
        }
    }
    const std::string toggle = toggle_label(hotkey_label, registered);

    // Context menu and tray icon.
    std::optional<MenuHandles> menu;
    if (context.menus) {
        auto built = build_context_menu(*context.menus, settings, autostart_on, toggle);
        if (!built) {
            return built.error();
        }
        menu = std::move(*built);
        // `register_themes` builds the "Theme" submenu with it.
        app->manage(std::make_shared<ThemeMenuService>(ThemeMenuService{context.menus}));
        context.menus->set_event_handler([weak_host](const std::string& id) {
            if (auto h = weak_host.lock()) {
                on_menu_event(*h, id);
            }
        });
    }
    if (context.trays) {
        TrayOptions tray;
        tray.id = "main";
        tray.tooltip = std::string(kProduct.name);
        tray.menu = menu ? menu->menu : nullptr;
        tray.on_event = [weak_host](const TrayEvent& event) {
            if (auto h = weak_host.lock()) {
                on_tray_icon_event(*h, event);
            }
        };
        tray.icon = context.tray_icon;
        tray.icon_is_template = true;
        if (auto icon = context.trays->build(std::move(tray)); !icon) {
            return icon.error();
        }
    }

    // Refresh signals and the shared state.
    const RefreshSignal claude;
    const RefreshSignal codex;
    auto state = make_app_state(settings, claude, codex);
    if (menu) {
        state->menu = std::move(*menu);
    }
    app->manage(state);

    context.tasks.check_saved_signin(app);

    if (has_reset_argument(context.arguments)) {
        request_position_reset(*app);
    }

    context.tasks.start_refresh(kClaude, app, claude);
    context.tasks.start_refresh(kCodex, app, codex);
    return host;
}

}  // namespace vantor
