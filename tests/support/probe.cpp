#include "support/probe.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace vantor::test {

using nlohmann::json;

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

void serve_claude_login(const std::filesystem::path& dir, HttpTestServer& server,
                        double session_pct, UtcTime session_reset, UtcTime weekly_reset) {
    const int64_t expires = unix_millis(std::chrono::system_clock::now()) + 3'600'000;
    write_file(dir / "credentials.json", json{{"claudeAiOauth",
                                               {{"accessToken", "sk-ant-oat01-PROBE"},
                                                {"expiresAt", expires},
                                                {"subscriptionType", "max"}}}}
                                             .dump());
    const json profile = {
        {"account", {{"uuid", kProbeAccountUuid}, {"email", "jane.doe@example.com"}}},
        {"organization", {{"uuid", kProbeOrgUuid}, {"name", "Acme Research"}}}};
    const json usage = {
        {"five_hour", {{"utilization", session_pct}, {"resets_at", format_rfc3339(session_reset)}}},
        {"seven_day", {{"utilization", 20}, {"resets_at", format_rfc3339(weekly_reset)}}}};
    server.set_handler([=](const RecordedRequest& r) {
        if (r.path == "/api/oauth/profile") {
            return ScriptedResponse::json(200, profile.dump());
        }
        if (r.path == "/api/oauth/usage") {
            return ScriptedResponse::json(200, usage.dump());
        }
        return ScriptedResponse::with_status(404);
    });
}

EnvPairs claude_login_env(const std::filesystem::path& dir, const HttpTestServer& server) {
    return {
        {"CLAUDE_CONFIG_DIR", (dir / "claude-config").string()},
        {"VANTOR_CREDENTIALS", (dir / "credentials.json").string()},
        {"VANTOR_CLAUDE_API_BASE", server.base_url()},
        {"VANTOR_CLAUDE_WEB_BASE", server.base_url()},
        {"PATH", (dir / "bin").string()},
    };
}

}  // namespace vantor::test
