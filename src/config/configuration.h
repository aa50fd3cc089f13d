#pragma once

#include <string_view>

#include "platform/app_config.h"

namespace vantor {

// The application's configuration around a page-file table (the widget page, or a test page).
AppConfig make_app_config(const AssetTable& assets);

// The one declared window: the widget strip, hidden until the page shows it.
const WindowDefinition& main_window_definition();

// The content security policy of the page's HTML documents.
const SecurityPolicy& security_policy();

// The program's own commands (permission "widget-commands"), in their declared order.
inline constexpr std::string_view kWidgetCommands[] = {
    "get_snapshots",         "show_widget",          "get_settings",      "get_widget_position",
    "save_widget_position",  "widget_pointer_state", "drag_widget",       "refresh_now",
    "reset_widget_position", "register_themes",      "show_context_menu",
};

// The shell's window operations the page may use on its own window.
inline constexpr std::string_view kWindowOperations[] = {
    "window_available_monitors", "window_current_monitor", "window_primary_monitor",
    "window_outer_position",     "window_outer_size",      "window_set_position",
    "window_set_size",
};

// The shell's event subscriptions.
inline constexpr std::string_view kEventOperations[] = {"listen", "unlisten"};

// The allow-list of window main: the program's commands, then the window operations and the
// event subscriptions, each for local pages only.
const CommandPermissions& command_permissions();

}  // namespace vantor
