#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/providers/codex/search.h"

namespace vantor::test {

// The fake app-server built with the tests.
inline std::filesystem::path fake_codex_path() {
    return std::filesystem::path(VANTOR_BINARY_DIR) / "tests" / "fake_codex_app_server";
}

// Environment lookups answered from a table; every other name is unset.
EnvLookup env_table(std::map<std::string, std::string> values);

// Points the fake app-server (through this process's environment, which children inherit) at a
// scenario and a record file in `dir` while it lives.
class FakeCodexScenario {
  public:
    FakeCodexScenario(const std::filesystem::path& dir, const std::vector<nlohmann::json>& steps);
    ~FakeCodexScenario();
    FakeCodexScenario(const FakeCodexScenario&) = delete;
    FakeCodexScenario& operator=(const FakeCodexScenario&) = delete;

    // Every byte the fake read from its standard input.
    std::string received() const;
    // The started fake's executable path, working directory and arguments; empty when none ran.
    std::vector<std::string> start_info() const;

  private:
    std::filesystem::path record_;
};

}  // namespace vantor::test
