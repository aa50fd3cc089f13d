#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_state.h"
#include "engine/refresh_signal.h"
#include "base/result.h"
#include "host/host_context.h"
#include "platform/autostart.h"
#include "platform/hotkey.h"
#include "platform/menu.h"
#include "platform/tray.h"

namespace vantor {

// The background tasks setup starts; tests replace them.
struct SetupTasks {
    // The saved Claude connection's check.
    std::function<void(std::shared_ptr<AppHandle>)> check_saved_signin;
    // One provider's refresh task ("claude", then "codex").
    std::function<void(std::string_view provider, std::shared_ptr<AppHandle>, RefreshSignal)>
        start_refresh;

    // The real ones: start_check_saved_signin and start_refresh_task over make_usage_reader.
    static SetupTasks real();
};

// What setup is given besides the application handle.
struct SetupContext {
    // The process's arguments, the program path first, as bytes.
    std::vector<std::string> arguments;
    // Null: a platform without that facility (no context menu, no tray icon, no hotkey). The
    // caller keeps them until exit.
    std::shared_ptr<MenuService> menus;
    std::shared_ptr<TrayService> trays;
    std::shared_ptr<GlobalHotkey> hotkey;
    // Null: launch at login counts as off and cannot be switched.
    std::shared_ptr<LaunchAtLogin> autostart;
    // The compiled-in tray glyph.
    RgbaImage tray_icon;
    SetupTasks tasks = SetupTasks::real();
};

// The setup step, once, on the main thread, before any command, menu event or hotkey press is
// delivered, strictly in this order: the placement store; the settings (loaded, never
// written); the launch-at-login state; the hotkey; the context menu; the tray icon "main"; the
// refresh signals and the shared state; the saved-connection check; the "--reset-position"
// scan; the refresh tasks, Claude first. A failure to resolve the configuration directory or to
// create the menu or the tray icon is returned and is fatal. On success the menu, tray and
// hotkey handlers' context is returned: the caller keeps it until exit (the handlers do nothing
// once it is gone).
Result<std::shared_ptr<HostContext>> setup_app(const std::shared_ptr<AppHandle>& app,
                                               const SetupContext& context);

}  // namespace vantor
