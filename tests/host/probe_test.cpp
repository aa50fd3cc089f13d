#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/account.h"
#include "engine/alerts.h"
#include "engine/history.h"
#include "engine/process.h"
#include "engine/settings.h"
#include "support/http_test_server.h"
#include "support/probe.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpTestServer;
using test::RecordedRequest;
using test::ScriptedResponse;

constexpr std::string_view kAccountUuid = "4b0c2f9e-1d7a-4c1e-9a57-0c6f3d2b8e11";
constexpr std::string_view kOrgUuid = "9e7d6c5b-4a39-4821-b0fe-dc3a2b1c0f99";

struct ProbeRun {
    int code = -1;
    std::vector<std::string> lines;
};

// The probe in a home of its own: configuration, data, credentials and PATH in a temp folder.
class Probe : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        fs::create_directories(dir / "bin");
    }

    ProbeRun run(std::vector<std::string> args) {
        const RunResult r =
            test::run_probe(dir.path(), std::move(args),
                            {
                                {"CLAUDE_CONFIG_DIR", (dir / "claude-config").string()},
                                {"VANTOR_CREDENTIALS", (dir / "credentials.json").string()},
                                {"VANTOR_CLAUDE_API_BASE", server.base_url()},
                                {"VANTOR_CLAUDE_WEB_BASE", server.base_url()},
                                {"PATH", (dir / "bin").string()},
                                {"TZ", "UTC0"},
                            });
        ProbeRun out;
        EXPECT_EQ(r.outcome, RunResult::Outcome::exited) << r.err;
        out.code = r.status.code.value_or(-1);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            out.lines.push_back(line);
        }
        return out;
    }

    void settings(std::string_view text) { test::write_file(config_dir() / "settings.json", text); }
    fs::path config_dir() const { return dir / "config" / "dev.pellwick.vantor.customer"; }
    fs::path data_dir() const { return dir / "data" / "dev.pellwick.vantor.customer"; }

    // A signed-in Claude Code login whose session window is at `pct` and resets at `resets_at`.
    void claude_account(double pct, UtcTime resets_at) {
        const int64_t expires = unix_millis(std::chrono::system_clock::now()) + 3'600'000;
        test::write_file(dir / "credentials.json", json{{"claudeAiOauth",
                                                         {{"accessToken", "sk-ant-oat01-PROBE"},
                                                          {"expiresAt", expires},
                                                          {"subscriptionType", "max"}}}}
                                                       .dump());
        const json profile = {
            {"account", {{"uuid", kAccountUuid}, {"email", "jane.doe@example.com"}}},
            {"organization", {{"uuid", kOrgUuid}, {"name", "Acme Research"}}}};
        const json usage = {
            {"five_hour", {{"utilization", pct}, {"resets_at", format_rfc3339(resets_at)}}},
            {"seven_day", {{"utilization", 20}, {"resets_at", format_rfc3339(resets_at + 100h)}}}};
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

    test::TempDir dir;
    HttpTestServer server;
};

TEST_F(Probe, RefusesAnythingButOneKnownProvider) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"gemini"}, {"claude", "x"}}) {
        const ProbeRun r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.lines.empty());
    }
}

TEST_F(Probe, ClaudeReadingIsPublishedWithHistoryTrendsAndItsAlert) {
    const UtcTime resets_at =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) + 2h;
    claude_account(85, resets_at);
    const ProbeRun r = run({"claude"});
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 2u);

    const json snapshot = json::parse(r.lines[0]);
    EXPECT_EQ(snapshot["provider"], "claude");
    EXPECT_EQ(snapshot["status"], "ok");
    EXPECT_EQ(snapshot["session"]["pct"], 85);
    EXPECT_EQ(snapshot["account"]["label"], "j\u2026@example.com");
    EXPECT_EQ(snapshot["session_trend"]["sample_count"], 1);
    EXPECT_EQ(json::parse(r.lines[1]),
              (json{{"notification",
                     {{"title", "claude \u00b7 Short window at 85%"},
                      {"body", "Resets " + format_local_reset_time(resets_at)}}}}));

    const std::string key = account_key("claude", kAccountUuid, kOrgUuid);
    EXPECT_TRUE(fs::exists(data_dir() / history_file_name("claude", key)));
    EXPECT_FALSE(fs::exists(config_dir() / "settings.json")) << "a probe run saves nothing";
}

TEST_F(Probe, TheSettingsFileDecidesAlertsAndTheClaudeSource) {
    const UtcTime resets_at =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) + 2h;
    claude_account(96, resets_at);

    settings(R"({"provider_display": "codex"})");
    ProbeRun r = run({"claude"});
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 1u) << "a hidden provider shows no notification";
    EXPECT_EQ(json::parse(r.lines[0])["session"]["pct"], 96);

    // A damaged settings.json falls back to the backup, as at start-up.
    settings("{");
    test::write_file(config_dir() / "settings.json.bak", R"({"claude_source": "disconnected"})");
    server.clear_requests();
    r = run({"claude"});
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    const json snapshot = json::parse(r.lines[0]);
    EXPECT_EQ(snapshot["status"], "no_credentials");
    EXPECT_EQ(server.request_count(), 0u) << "a disconnected source asks no server";
}

}  // namespace
}  // namespace vantor
