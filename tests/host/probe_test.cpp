/*
 * Runs the probe as a separate process and checks its exit code and the lines it prints. The
 * fixture gives each test a temp folder and a local HTTP server; a test prepares the login and,
 * where wanted, a settings file, and then calls run, which splits standard output into lines. The
 * first line is the snapshot, and a notification, when there is one, follows as the second.
 */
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

struct ProbeRun {
    // Stays at -1 when the process ends without an exit code, so that case cannot pass for
    // success.
    int code = -1;
    std::vector<std::string> lines;
};

// The probe in a home of its own: configuration, data, credentials and PATH in a temp folder.
class Probe : public ::testing::Test {
  protected:
    // The zone is set in this process too, because the alert test formats its expected reset time
    // here with format_local_reset_time; run hands the same zone to the probe.
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        fs::create_directories(dir / "bin");
    }

    ProbeRun run(std::vector<std::string> args) {
        test::EnvPairs env = test::claude_login_env(dir.path(), server);
        env.emplace_back("TZ", "UTC0");
        const RunResult r = test::run_probe(dir.path(), std::move(args), env);
        ProbeRun out;
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns a ProbeRun.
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
        test::serve_claude_login(dir.path(), server, pct, resets_at, resets_at + 100h);
    }

    test::TempDir dir;
    HttpTestServer server;
};

TEST_F(Probe, RefusesAnythingButOneKnownProvider) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"gemini"}, {"claude", "x"}}) {
        // No argument, an unknown provider and one argument too many all end with code 2 and
        // nothing on standard output.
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
    // No settings file exists here, so the default settings are enough for a reading of 85 to
    // raise the alert.
    EXPECT_EQ(json::parse(r.lines[1]),
              (json{{"notification",
                     {{"title", "claude \u00b7 Short window at 85%"},
                      {"body", "Resets " + format_local_reset_time(resets_at)}}}}));

    const std::string key = account_key("claude", test::kProbeAccountUuid, test::kProbeOrgUuid);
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
    // The reading is higher than the 85 that alerts under the defaults, so the missing second line
    // comes from the display setting; the snapshot is still printed.
    ASSERT_EQ(r.lines.size(), 1u) << "a hidden provider shows no notification";
    EXPECT_EQ(json::parse(r.lines[0])["session"]["pct"], 96);

    // A damaged settings.json falls back to the backup, as at start-up.
    settings("{");
    test::write_file(config_dir() / "settings.json.bak", R"({"claude_source": "disconnected"})");
    // Forgets the requests of the first run, so that the zero below speaks for the second run
    // alone.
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
