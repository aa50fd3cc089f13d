#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/process.h"

namespace vantor::test {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Runs the built vantor-probe in a home of its own: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
// under `dir` ("home", "config", "data"), then `env`. Output is captured; 60 s at most.
RunResult run_probe(const std::filesystem::path& dir, std::vector<std::string> args,
                    const EnvPairs& env);

}  // namespace vantor::test
