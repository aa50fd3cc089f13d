// One probe run against a history file prepared in the data directory: the published snapshot
// carries the trends learnt from that file, and the reading is appended to it.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/account.h"
#include "engine/history.h"
#include "engine/process.h"
#include "support/http_test_server.h"
#include "support/probe.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

UtcTime whole_seconds_now() {
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

TEST(ProbeHistory, TrendsComeFromTheFileAndTheReadingIsAppended) {
    test::TempDir dir;
    test::HttpTestServer server;
    const UtcTime now = whole_seconds_now();
    const UtcTime session_reset = now + 3h;
    const UtcTime weekly_reset = now + 100h;

    // A signed-in Claude Code login whose session stands at 30 % and week at 20 %.
    test::serve_claude_login(dir.path(), server, 30, session_reset, weekly_reset);

    // Earlier readings of this account, 40, 30 and 20 minutes ago, rising 5 points per
    // 10 minutes; one of another session window, which the chart leaves out.
    const fs::path history =
        dir / "data" / "dev.pellwick.vantor.customer" /
        history_file_name("claude",
                          account_key("claude", test::kProbeAccountUuid, test::kProbeOrgUuid));
    std::string prepared;
    append_sample_line(
        Sample{now - 50min, 80, window_key(session_reset - 5h), 20, window_key(weekly_reset)},
        prepared);
    for (int i = 0; i < 3; ++i) {
        append_sample_line(Sample{now - std::chrono::minutes(40 - 10 * i), 10.0 + 5 * i,
                                  window_key(session_reset), 20, window_key(weekly_reset)},
                           prepared);
    }
    test::write_file(history, prepared);

    const RunResult run =
        test::run_probe(dir.path(), {"claude"}, test::claude_login_env(dir.path(), server));
    const UtcTime after = std::chrono::system_clock::now();
    ASSERT_EQ(run.outcome, RunResult::Outcome::exited) << run.err;
    ASSERT_EQ(run.status.code, 0) << run.err;
    std::istringstream out(run.out);
    std::string first_line;
    ASSERT_TRUE(std::getline(out, first_line));
    const json snapshot = json::parse(first_line);
    ASSERT_EQ(snapshot["status"], "ok");

    // The session trend: the three prepared points and this reading, 30 % per hour.
    const json& session = snapshot["session_trend"];
    ASSERT_TRUE(session.is_object()) << first_line;
    ASSERT_EQ(session["points"].size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(
            session["points"][i],
            json::array({unix_millis(now - std::chrono::minutes(40 - 10 * i)), 10.0 + 5 * i}));
    }
    EXPECT_EQ(session["points"][3][1], 30.0);
    EXPECT_EQ(session["sample_count"], 4);
    EXPECT_EQ(session["observed_minutes"], 40);
    EXPECT_EQ(session["required_minutes"], 15);
    EXPECT_NEAR(session["rate_per_hour"].get<double>(), 30.0, 0.1);
    EXPECT_NEAR(session["pct_at_reset"].get<double>(), 120.0, 0.5);
    ASSERT_TRUE(session["full_at"].is_string());  // 70 points at 30 per hour: before the reset
    const UtcTime full_at = *parse_rfc3339(session["full_at"].get<std::string>());
    EXPECT_LT(std::chrono::abs(full_at - (now + 140min)), 1min);
    EXPECT_EQ(session["resets_at"], format_rfc3339(session_reset));
    EXPECT_EQ(session["window_start"], format_rfc3339(session_reset - 5h));

    // The weekly trend holds the prepared week too, without a rate yet (under two hours).
    const json& weekly = snapshot["weekly_trend"];
    ASSERT_TRUE(weekly.is_object());
    EXPECT_EQ(weekly["points"].size(), 5u);
    EXPECT_EQ(weekly["sample_count"], 5);
    EXPECT_TRUE(weekly["rate_per_hour"].is_null());

    // The file kept its lines and gained this reading.
    const std::string content = test::read_file(history);
    ASSERT_EQ(content.substr(0, prepared.size()), prepared);
    const std::string appended = content.substr(prepared.size());
    ASSERT_FALSE(appended.empty());
    EXPECT_EQ(appended.back(), '\n');
    EXPECT_EQ(appended.find('\n'), appended.size() - 1) << "one line";
    const auto sample = parse_sample_line(appended.substr(0, appended.size() - 1));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->s, 30.0);
    EXPECT_EQ(sample->sw, window_key(session_reset));
    EXPECT_EQ(sample->w, 20.0);
    EXPECT_EQ(sample->ww, window_key(weekly_reset));
    EXPECT_GE(sample->t, now);
    EXPECT_LE(sample->t, after);
}

// A named pipe in place of the account's history file, and another ahead of the credentials file,
// used to hold the Claude reading in open for ever. Both are passed over at once: the reading is
// published and the history lives in memory.
TEST(ProbeHistory, NamedPipesInPlaceOfItsFilesDoNotHoldUpTheReading) {
    test::TempDir dir;
    test::HttpTestServer server;
    const UtcTime now = whole_seconds_now();
    test::serve_claude_login(dir.path(), server, 30, now + 3h, now + 100h);
    const fs::path history =
        dir / "data" / "dev.pellwick.vantor.customer" /
        history_file_name("claude",
                          account_key("claude", test::kProbeAccountUuid, test::kProbeOrgUuid));
    test::place_special_file(history, test::SpecialFile::named_pipe);
    test::place_special_file(dir / "pipe-credentials.json", test::SpecialFile::named_pipe);

    test::EnvPairs env = test::claude_login_env(dir.path(), server);
    for (auto& [name, value] : env) {
        if (name == "VANTOR_CREDENTIALS") {
            value = (dir / "pipe-credentials.json").string() + ":" + value;
        }
    }
    const RunResult run = test::run_probe(dir.path(), {"claude"}, env);
    ASSERT_EQ(run.outcome, RunResult::Outcome::exited) << run.err;
    ASSERT_EQ(run.status.code, 0) << run.err;
    const json snapshot = json::parse(run.out.substr(0, run.out.find('\n')));
    EXPECT_EQ(snapshot["status"], "ok");
    EXPECT_EQ(snapshot["session"]["pct"], 30.0);
    EXPECT_TRUE(test::special_file_intact(history, test::SpecialFile::named_pipe));
}

}  // namespace
}  // namespace vantor
