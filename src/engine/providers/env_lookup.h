#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantor {

// One environment variable as raw bytes; nothing when unset. Providers take this instead of
// reading the process environment so tests can hand them a table.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvLookup process_env();

// The folder child processes start in: TMPDIR when it names a directory that can be entered,
// else the system's temporary folder. A TMPDIR naming a missing folder or a file would make every
// start fail.
std::filesystem::path temp_folder(const EnvLookup& env);

}  // namespace vantor
