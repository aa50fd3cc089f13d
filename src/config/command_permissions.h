#pragma once

#include <span>
#include <string_view>

namespace vantor {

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

// One resolved grant: a command, the window label allowed to call it, and whether only pages of
// the application's own origin may.
struct CommandPermission {
    std::string_view command;
    std::string_view window_label;
    bool local_only;
};

// The allow-list the bridge checks before any program code runs.
class CommandPermissions {
  public:
    explicit CommandPermissions(std::span<const CommandPermission> entries) : entries_(entries) {}

    std::span<const CommandPermission> entries() const { return entries_; }
    bool is_program_command(std::string_view command) const;
    // Whether a page of this origin in the window with this label may invoke the command.
    bool allows(std::string_view window_label, std::string_view origin,
                std::string_view command) const;

  private:
    std::span<const CommandPermission> entries_;
};

const CommandPermissions& command_permissions();

}  // namespace vantor
