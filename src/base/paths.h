#pragma once

#include <filesystem>
#include <optional>

#include "base/product.h"

namespace vantor {

// $XDG_CONFIG_HOME/dev.pellwick.vantor.customer (default ~/.config/...): settings and placement.
std::optional<std::filesystem::path> config_dir();
// $XDG_DATA_HOME/dev.pellwick.vantor.customer (default ~/.local/share/...): history, web data.
std::optional<std::filesystem::path> data_dir();

// Creates the directory and its missing ancestors; a directory this creates gets mode 0700.
bool ensure_private_dir(const std::filesystem::path& dir);

}  // namespace vantor
