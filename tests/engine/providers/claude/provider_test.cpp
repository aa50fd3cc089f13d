#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <string>

#include "base/product.h"
#include "engine/account.h"
#include "engine/provider_state.h"
#include "engine/providers/claude/provider.h"
#include "engine/snapshot_json.h"
#include "support/children.h"
#include "support/http_test_server.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::HttpTestServer;
using test::RecordedRequest;
using test::ScriptedResponse;

constexpr std::string_view kSecret = "sk-ant-oat01-FIXTURE-SECRET-7f3a";
const UtcTime kNow = *parse_rfc3339("2026-01-10T12:00:00Z");
const int64_t kHour = unix_millis(kNow) + 3600000;

std::string fixture(const std::string& name) {
    return test::read_file(fs::path(VANTOR_TEST_FIXTURES) / "claude" / name);
}

std::string cred_json(std::string_view token, int64_t expires_at, std::string_view plan = "max") {
    Json doc = {{"claudeAiOauth",
                 {{"accessToken", token}, {"expiresAt", expires_at}, {"subscriptionType", plan}}}};
    return doc.dump();
}

// One Claude reading against a loopback API host, real credentials files, a stand-in Keychain
// tool and a stand-in `claude`.
class ClaudeProvider : public test::NoChildLeftTest {
  protected:
    void SetUp() override {
        clock.set_utc(kNow);
        context.clock = &clock;
        context.api_base = server.base_url();
        context.keychain_timeout = 300ms;
        context.version_probe_budget = 1s;
        keychain("exit 44");
        claude_code("echo '2.1.14 (Claude Code)'");
        credentials({cred_json(kSecret, kHour)});
        set_env();
    }

    void set_env() {
        std::map<std::string, std::string> env = {
            {"VANTOR_CREDENTIALS", cred_list},
            {"PATH", (dir / "bin").string()},
            {"HOME", (dir / "home").string()},
        };
        context.env = [this, env](const char* name) -> std::optional<std::string> {
            env_lookups.push_back(name);
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional(it->second);
        };
    }

    void keychain(const std::string& body) {
        context.keychain_tool = test::write_script(
            dir / "security", "echo run >> '" + (dir / "keychain.log").string() + "'\n" + body);
    }
    void claude_code(const std::string& body) {
        test::write_script(dir / "bin" / "claude",
                           "echo run >> '" + (dir / "claude.log").string() + "'\n" + body);
    }
    void credentials(const std::vector<std::string>& docs) {
        cred_list.clear();
        for (size_t i = 0; i < docs.size(); ++i) {
            const fs::path p =
                test::write_file(dir / ("cred" + std::to_string(i) + ".json"), docs[i]);
            cred_list += (i ? ":" : "") + p.string();
        }
        set_env();
    }
    // Answers the profile from the fixture and the usage request from the queue.
    void answer_usage(std::vector<ScriptedResponse> usage,
                      ScriptedResponse profile = ScriptedResponse::json(200,
                                                                        fixture("profile.json"))) {
        auto queue = std::make_shared<std::vector<ScriptedResponse>>(std::move(usage));
        auto next = std::make_shared<size_t>(0);
        server.set_handler([=](const RecordedRequest& r) {
            if (r.path == "/api/oauth/profile") {
                return profile;
            }
            if (*next < queue->size()) {
                return (*queue)[(*next)++];
            }
            return ScriptedResponse::with_status(404);
        });
    }
    size_t runs(const char* log) const {
        const fs::path p = dir / log;
        if (!fs::exists(p)) {
            return 0;
        }
        const std::string text = test::read_file(p);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    ProviderResult fetch(ClaudeSource source = ClaudeSource::code) {
        state.account.reset();  // as the refresh task does before each call
        return fetch_claude(state, source, context);
    }

    test::TempDir dir;
    HttpTestServer server;
    FakeClock clock;
    ClaudeContext context;
    ClaudeProviderState state;
    std::string cred_list;
    std::vector<std::string> env_lookups;
};

TEST_F(ClaudeProvider, SuccessfulReadingRunsProfileProbeAndUsage) {
    answer_usage({ScriptedResponse::json(200, fixture("usage_full.json"))});
    auto result = fetch();
    ASSERT_TRUE(result) << message_for_error(result.error(), "claude");
    const UsageSnapshot& s = *result;

    EXPECT_EQ(s.status, UsageStatus::ok);
    EXPECT_EQ(s.plan, "max");
    EXPECT_EQ(s.fetched_at, kNow);
    ASSERT_TRUE(s.session && s.weekly);
    EXPECT_EQ(s.session->pct, 37.5);
    EXPECT_EQ(s.session->resets_at, parse_rfc3339("2026-01-10T14:00:00.123456Z"));
    EXPECT_EQ(s.weekly->window_minutes, 10080);
    ASSERT_EQ(s.extra_meters.size(), 1u);
    EXPECT_EQ(s.extra_meters[0].label, "Opus wk");
    EXPECT_EQ(s.spend, (Spend{12.34, 50, "USD"}));
    ASSERT_TRUE(s.reset_credits);
    EXPECT_EQ(s.reset_credits->available_count, 2u);

    ASSERT_TRUE(s.account);
    EXPECT_EQ(s.account->label, "j…@example.com");
    EXPECT_EQ(s.account->workspace, "Acme Research");
    EXPECT_EQ(s.account->source, "Claude Code login");
    EXPECT_EQ(s.account->key, account_key("claude", "4b0c2f9e-1d7a-4c1e-9a57-0c6f3d2b8e11",
                                          "9e7d6c5b-4a39-4821-b0fe-dc3a2b1c0f99"));
    EXPECT_EQ(state.account, s.account);
    EXPECT_EQ(state.current->access_token, kSecret);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/oauth/profile");
    EXPECT_EQ(requests[1].target, "/api/oauth/usage?cedar_ember=1");
    EXPECT_EQ(requests[1].header("user-agent"), "claude-cli/2.1.14 (external, cli)");
    EXPECT_EQ(runs("keychain.log"), 1u);
    EXPECT_EQ(runs("claude.log"), 1u);

    // The next reading reuses the probe's answer.
    answer_usage({ScriptedResponse::json(200, "{}")});
    ASSERT_TRUE(fetch());
    EXPECT_EQ(runs("claude.log"), 1u);
    EXPECT_EQ(runs("keychain.log"), 2u);
}

// A usage answer must be a JSON object nested no deeper than the reader's limit; anything else
// is an invalid response, never an ok reading without windows.
TEST_F(ClaudeProvider, UsageBodiesThatAreNoUsageAnswer) {
    const auto nested = [](size_t arrays) {
        return "{\"five_hour\":{\"utilization\":5},\"pad\":" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}";
    };
    struct Row {
        const char* name;
        std::string body;
        bool ok;
    };
    const Row rows[] = {
        {"a number", "42", false},
        {"an array", "[]", false},
        {"a string", "\"x\"", false},
        {"null", "null", false},
        {"1,000,000 [ (under the body cap)", std::string(1'000'000, '['), false},
        {"nested to the limit", nested(kMaxJsonDepth - 1), true},
        {"nested one past the limit", nested(kMaxJsonDepth), false},
        {"an empty object", "{}", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer_usage({ScriptedResponse::json(200, row.body)});
        const auto result = fetch();
        if (row.ok) {
            ASSERT_TRUE(result) << message_for_error(result.error(), "claude");
            EXPECT_EQ(result->status, UsageStatus::ok);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), ProviderError::unexpected("Invalid Claude usage response."));
        }
    }
}

TEST_F(ClaudeProvider, ProfileFailureStillReads) {
    answer_usage({ScriptedResponse::json(200, fixture("usage_full.json"))},
                 ScriptedResponse::json(500, "{}"));
    auto result = fetch();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->account);
    EXPECT_EQ(result->account->label, "Account unavailable");
    EXPECT_FALSE(result->account->key);
    EXPECT_FALSE(result->account->scope_verified);
}

TEST_F(ClaudeProvider, NoVersionMeansTheClientAgent) {
    claude_code("echo 'not a version'");
    answer_usage({ScriptedResponse::json(200, "{}")});
    ASSERT_TRUE(fetch());
    EXPECT_EQ(server.requests().at(1).header("user-agent"),
              "vantor/" + std::string(kProduct.version));
}

TEST_F(ClaudeProvider, RejectedTokenIsNeverSentAgain) {
    // Another, earlier-expiring credential is valid, but the rejected one still wins selection.
    credentials({cred_json(kSecret, kHour), cred_json("sk-other", kHour - 1000)});
    answer_usage({ScriptedResponse::with_status(401)});
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::TokenRejected));
    EXPECT_FALSE(state.current);
    EXPECT_FALSE(state.account);
    EXPECT_TRUE(state.rejected_tokens.contains(kSecret));
    ASSERT_EQ(server.request_count(), 2u);

    for (ClaudeSource source : {ClaudeSource::code, ClaudeSource::auto_}) {
        server.clear_requests();
        auto again = fetch(source);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), ProviderError::of(ProviderErrorKind::TokenRejected));
        EXPECT_EQ(server.request_count(), 0u) << "no request at all, the profile included";
        EXPECT_FALSE(state.current);
    }
    EXPECT_EQ(runs("claude.log"), 1u);

    // A new login ends the rejection.
    credentials({cred_json("sk-new-login", kHour + 5000)});
    answer_usage({ScriptedResponse::json(200, "{}")});
    ASSERT_TRUE(fetch());
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-new-login");
}

TEST_F(ClaudeProvider, RoadsBySource) {
    // Disconnected looks at nothing: no environment (so no file), no process, no server.
    answer_usage({ScriptedResponse::json(200, "{}")});
    auto result = fetch(ClaudeSource::disconnected);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::NoCredentials));
    EXPECT_TRUE(env_lookups.empty());
    EXPECT_EQ(runs("keychain.log"), 0u);
    EXPECT_EQ(runs("claude.log"), 0u);
    EXPECT_EQ(server.request_count(), 0u);

    // The web road has no saved session yet: NoCredentials without touching the OAuth road.
    result = fetch(ClaudeSource::web);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::NoCredentials));
    EXPECT_EQ(runs("keychain.log"), 0u);
    EXPECT_EQ(server.request_count(), 0u);

    // Without a usable login, auto falls back to the web road, which has no session: the
    // credential error stands, for both sources.
    credentials({cred_json(kSecret, unix_millis(kNow) + 59000)});
    for (ClaudeSource source : {ClaudeSource::code, ClaudeSource::auto_}) {
        result = fetch(source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::TokenExpired));
    }
    keychain("exit 51");
    result = fetch(ClaudeSource::auto_);
    EXPECT_EQ(result.error().kind, ProviderErrorKind::SetupRequired);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClaudeProvider, ApiHostComesFromTheEnvironmentOverride) {
    ::setenv("VANTOR_CLAUDE_API_BASE", server.base_url().c_str(), 1);
    EXPECT_EQ(ClaudeContext{}.api_base, server.base_url());
    ::setenv("VANTOR_CLAUDE_API_BASE", "http://example.com", 1);
    EXPECT_EQ(ClaudeContext{}.api_base, "https://api.anthropic.com");
    ::unsetenv("VANTOR_CLAUDE_API_BASE");
    EXPECT_EQ(ClaudeContext{}.api_base, "https://api.anthropic.com");
}

// Every failing road, with a server and a Keychain tool that echo the token wherever they can:
// the token never reaches an error, a message or the published snapshot.
TEST_F(ClaudeProvider, TokenAppearsInNoPublishedMessage) {
    const std::string secret(kSecret);
    auto echo = [&](int status) {
        ScriptedResponse r = ScriptedResponse::json(status, "{\"token\":\"" + secret + "\"}");
        r.headers.emplace_back("Retry-After", secret);
        r.headers.emplace_back("X-Token", secret);
        return r;
    };
    auto with = [](ScriptedResponse r, auto change) {
        change(r);
        return r;
    };
    struct Row {
        const char* name;
        std::vector<ScriptedResponse> usage;
    };
    const std::vector<Row> usage_rows = {
        {"403 challenge",
         {with(echo(403), [](auto& r) { r.headers.emplace_back("cf-mitigated", "challenge"); })}},
        {"400 HTML", {with(echo(400), [](auto& r) { r.headers[0].second = "text/html"; })}},
        {"400 JSON twice", {echo(400), echo(400)}},
        {"dropped", {with(echo(200), [](auto& r) { r.drop_connection = true; })}},
        {"204", {echo(204)}},
        {"302",
         {with(echo(302), [&](auto& r) { r.headers.emplace_back("Location", "/" + secret); })}},
        {"429", {echo(429)}},
        {"500", {echo(500)}},
        {"too large",
         {with(echo(200),
               [&](auto& r) { r.body = "\"" + std::string(kBodyCap, 'x') + secret + "\""; })}},
        {"stall", {with(echo(200), [](auto& r) { r.stall_after_body_bytes = 3; })}},
        {"not JSON", {with(echo(200), [&](auto& r) { r.body = secret; })}},
        {"401", {echo(401)}},
    };
    std::vector<ProviderError> errors;
    context.usage_budget = 500ms;
    for (const auto& row : usage_rows) {
        state.rejected_tokens = RejectedTokens{};
        answer_usage(row.usage, echo(500));
        auto result = fetch();
        ASSERT_FALSE(result) << row.name;
        errors.push_back(result.error());
    }

    // Usage deadline used up before the first attempt.
    context.usage_budget = 0ms;
    answer_usage({echo(200)});
    errors.push_back(fetch().error());
    context.usage_budget = 500ms;

    // A token that cannot be sent, and every Keychain failure with the token in its output.
    credentials({cred_json(secret + "\n", kHour)});
    errors.push_back(fetch().error());
    credentials({cred_json(secret, unix_millis(kNow))});
    errors.push_back(fetch().error());
    const std::string item = "printf '%s' '" + cred_json(secret, kHour) + "'";
    for (const std::string& body :
         {"echo '" + secret + "'", "echo '" + secret + "' >&2; exit 51",
          "echo '" + secret + "'; exec sleep 30", "printf '" + secret + "\\377'",
          "printf '%s' '{\"claudeAiOauth\":{\"accessToken\":\"" + secret + "\"}}'",
          item + "; head -c 70000 /dev/zero"}) {
        keychain(body);
        errors.push_back(fetch(ClaudeSource::auto_).error());
    }

    ASSERT_EQ(errors.size(), usage_rows.size() + 9);
    ProviderState published = make_provider_state("claude", std::nullopt);
    for (const auto& error : errors) {
        const std::string message = message_for_error(error, "claude");
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
        EXPECT_EQ(error.text.find(secret), std::string::npos) << error.text;
        const UsageSnapshot snapshot =
            snapshot_for_failure(published, state.account, status_for_error(error.kind), message,
                                 is_transient(error.kind), kNow);
        std::string json;
        ASSERT_TRUE(serialize_snapshot(snapshot, json));
        EXPECT_EQ(json.find(secret), std::string::npos) << json;
        EXPECT_EQ(json.find("FIXTURE"), std::string::npos) << json;
    }
}

}  // namespace
}  // namespace vantor
