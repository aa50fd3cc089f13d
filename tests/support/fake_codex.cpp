/*
 * Scripts a run of the fake app-server and reads back what it left. The constructor writes the
 * steps as JSON and names that file and a record path in two environment variables, which the
 * destructor removes, so the child has to start while the object lives.
 */
#include "support/fake_codex.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantor::test {

namespace fs = std::filesystem;

namespace {

// A file that is absent or cannot be opened reads as an empty string, with no error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

EnvLookup env_table(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

FakeCodexScenario::FakeCodexScenario(const fs::path& dir, const std::vector<nlohmann::json>& steps)
    : record_(dir / "fake-codex-record") {
    const fs::path scenario = dir / "fake-codex-scenario.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable names it.
    std::ofstream(scenario, std::ios::binary) << nlohmann::json{{"steps", steps}}.dump();
    setenv("VANTOR_FAKE_CODEX_SCENARIO", scenario.c_str(), 1);
    setenv("VANTOR_FAKE_CODEX_RECORD", record_.c_str(), 1);
}

FakeCodexScenario::~FakeCodexScenario() {
    unsetenv("VANTOR_FAKE_CODEX_SCENARIO");
    unsetenv("VANTOR_FAKE_CODEX_RECORD");
}

std::string FakeCodexScenario::received() const {
    return slurp(record_);
}

std::vector<std::string> FakeCodexScenario::start_info() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(fs::path(record_.string() + ".start")));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace vantor::test
