#include "support/probe.h"

#include <chrono>

namespace vantor::test {

RunResult run_probe(const std::filesystem::path& dir, std::vector<std::string> args,
                    const EnvPairs& env) {
    Command command;
    command.program = std::filesystem::path(VANTOR_BINARY_DIR) / "tools" / "vantor-probe";
    command.args = std::move(args);
    command.env = {
        {"HOME", (dir / "home").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
    };
    command.env.insert(command.env.end(), env.begin(), env.end());
    command.out = Stdio::capture(1 << 20);
    command.err = Stdio::capture(1 << 16);
    return run_to_exit(command, std::chrono::steady_clock::now() + std::chrono::seconds(60));
}

}  // namespace vantor::test
