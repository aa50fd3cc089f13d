#pragma once

#include <span>
#include <string_view>

namespace vantor {

// One resolved grant: a command, the window label allowed to call it, whether only pages of the
// application's own origin may, and whether it is one of the program's own commands (the rest
// are the shell's operations).
struct CommandPermission {
    std::string_view command;
    std::string_view window_label;
    bool local_only;
    bool program = false;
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

}  // namespace vantor
