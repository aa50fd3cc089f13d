#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "engine/process.h"
#include "support/http_test_server.h"

namespace vantor::test {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Runs the built vantor-probe in a home of its own: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME
// under `dir` ("home", "config", "data"), then `env`. Output is captured; 60 s at most.
RunResult run_probe(const std::filesystem::path& dir, std::vector<std::string> args,
                    const EnvPairs& env);

// The account and organisation of the Claude Code login below.
inline constexpr std::string_view kProbeAccountUuid = "4b0c2f9e-1d7a-4c1e-9a57-0c6f3d2b8e11";
inline constexpr std::string_view kProbeOrgUuid = "9e7d6c5b-4a39-4821-b0fe-dc3a2b1c0f99";

// A signed-in Claude Code login in `dir`/credentials.json, valid for an hour, with `server`
// answering its profile and its usage: the session window at `session_pct` resetting at
// `session_reset`, the week at 20 % resetting at `weekly_reset`; any other path 404.
void serve_claude_login(const std::filesystem::path& dir, HttpTestServer& server,
                        double session_pct, UtcTime session_reset, UtcTime weekly_reset);

// The probe's environment for that login: its credentials file, `server` as both Claude hosts,
// an empty Claude configuration folder and PATH on `dir`/bin only.
EnvPairs claude_login_env(const std::filesystem::path& dir, const HttpTestServer& server);

}  // namespace vantor::test
