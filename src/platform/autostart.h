#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {

// Starting the application at login. Any thread; every call goes to the file system.
class LaunchAtLogin {
  public:
    virtual ~LaunchAtLogin() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

inline constexpr std::string_view kAutostartFileName = "vantor.desktop";

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart); none without HOME.
std::optional<std::filesystem::path> autostart_dir();

// The XDG autostart entry `dir`/vantor.desktop that starts `executable` without arguments.
// Enabled: the file exists and is not Hidden=true. Enabling writes it atomically (creating
// `dir`); disabling deletes it.
std::unique_ptr<LaunchAtLogin> make_xdg_autostart(std::filesystem::path dir,
                                                  std::filesystem::path executable);

// An Exec value for one program path with no arguments, quoted as desktop entries require.
std::string desktop_exec_value(const std::filesystem::path& executable);

}  // namespace vantor
