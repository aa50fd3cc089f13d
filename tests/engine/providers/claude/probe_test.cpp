#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/process.h"
#include "engine/providers/json_input.h"
#include "support/children.h"
#include "support/http_test_server.h"
#include "support/probe.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::RecordedRequest;
using test::ScriptedResponse;

constexpr std::string_view kSecret = "sk-ant-oat01-PROBE-SECRET-19c4";

std::string fixture(const std::string& name) {
    return test::read_file(fs::path(VANTOR_TEST_FIXTURES) / "claude" / name);
}

// Every file below a directory, concatenated.
std::string all_files(const fs::path& dir) {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            out += entry.path().string() + "\n" + test::read_file(entry.path()) + "\n";
        }
    }
    return out;
}

class ClaudeProbeTool : public test::NoChildLeftTest {};

// The real probe, with a stand-in `claude`: the Claude Code version reaches the usage request and
// the token reaches the API host only, never the output or a written file.
TEST_F(ClaudeProbeTool, TokenGoesToTheApiHostOnly) {
    test::TempDir dir;
    test::HttpTestServer server;
    server.set_handler([](const RecordedRequest& r) {
        if (r.path == "/api/oauth/profile") {
            return ScriptedResponse::json(200, fixture("profile.json"));
        }
        if (r.path == "/api/oauth/usage") {
            return ScriptedResponse::json(200, fixture("usage_full.json"));
        }
        return ScriptedResponse::with_status(404);
    });
    const int64_t expires =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
            .count();
    const fs::path creds = test::write_file(
        dir / "creds.json",
        Json{{"claudeAiOauth",
              {{"accessToken", kSecret}, {"expiresAt", expires}, {"subscriptionType", "pro"}}}}
            .dump());
    test::write_script(dir / "bin" / "claude", "echo '2.1.14 (Claude Code)'");

    const RunResult run =
        test::run_probe(dir.path(), {"claude"},
                        {
                            {"CLAUDE_CONFIG_DIR", (dir / "no-claude-config").string()},
                            {"VANTOR_CREDENTIALS", creds.string()},
                            {"VANTOR_CLAUDE_API_BASE", server.base_url()},
                            {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"},
                        });
    ASSERT_EQ(run.outcome, RunResult::Outcome::exited) << run.err;
    EXPECT_EQ(run.status.code, 0) << run.out << run.err;

    const Json snapshot = Json::parse(run.out.substr(0, run.out.find('\n')));
    EXPECT_EQ(snapshot["status"], "ok");
    EXPECT_EQ(snapshot["plan"], "pro");
    EXPECT_EQ(snapshot["spend"]["currency"], "USD");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("user-agent"), "claude-cli/2.1.14 (external, cli)");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + std::string(kSecret));

    // A history sample was written for the verified account, and no written file or output
    // holds the token.
    ASSERT_TRUE(fs::exists(dir / "data"));
    const std::string written =
        all_files(dir / "data") + (fs::exists(dir / "config") ? all_files(dir / "config") : "");
    EXPECT_NE(written.find("history-claude-"), std::string::npos) << written;
    EXPECT_EQ(written.find(kSecret), std::string::npos);
    EXPECT_EQ(run.out.find(kSecret), std::string::npos);
    EXPECT_EQ(run.err.find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace vantor
