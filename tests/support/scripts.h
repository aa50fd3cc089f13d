#pragma once

#include <filesystem>
#include <string_view>

namespace vantor::test {

// Writes an executable /bin/sh script (the "#!/bin/sh" line is added) and returns its path.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace vantor::test
