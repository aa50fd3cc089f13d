#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/product.h"
#include "engine/account.h"
#include "engine/http_client.h"
#include "engine/providers/claude/provider.h"
#include "support/http_test_server.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::HeaderList;
using test::HttpTestServer;
using test::RecordedRequest;
using test::ScriptedResponse;

constexpr const char* kToken = "sk-ant-oat01-fixture-token";
constexpr const char* kCodeAgent = "claude-cli/2.1.14 (external, cli)";
// The client's own agent: the product name and version.
const std::string kClientAgent = "vantor/" + std::string(kProduct.version);

HeaderList lower_names(const RecordedRequest& r) {
    HeaderList out;
    for (auto [k, v] : r.headers) {
        for (auto& c : k) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        out.emplace_back(k, v);
    }
    return out;
}

ScriptedResponse answer(int status, HeaderList headers = {}, std::string body = "") {
    ScriptedResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

class ClaudeHttp : public ::testing::Test {
  protected:
    HttpRequest usage_request(std::string_view token = kToken) const {
        return claude_oauth_request(client, server.base_url(), "/api/oauth/usage", token);
    }
    Result<HttpResponse, ProviderError> send(std::chrono::milliseconds budget = kUsageBudget) {
        return send_claude_usage_request(client, usage_request(), std::string(kCodeAgent), budget);
    }

    HttpTestServer server;
    HttpClient client = http_client();
};

TEST_F(ClaudeHttp, BothUsageAttemptsCarryExactlyTheirHeaders) {
    server.enqueue(ScriptedResponse::json(400, R"({"error":"bad"})"));
    server.enqueue(ScriptedResponse::json(200, "{}"));
    auto response = send();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 200);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/oauth/usage");
    EXPECT_EQ(requests[0].query, "cedar_ember=1");
    EXPECT_EQ(lower_names(requests[0]), (HeaderList{
                                            {"host", host},
                                            {"accept", "*/*"},
                                            {"authorization", std::string("Bearer ") + kToken},
                                            {"anthropic-beta", "oauth-2025-04-20"},
                                            {"user-agent", kCodeAgent},
                                            {"cache-control", "no-cache, no-store"},
                                        }));
    EXPECT_EQ(requests[1].target, "/api/oauth/usage");
    EXPECT_EQ(lower_names(requests[1]), (HeaderList{
                                            {"host", host},
                                            {"user-agent", kClientAgent},
                                            {"accept", "*/*"},
                                            {"authorization", std::string("Bearer ") + kToken},
                                            {"anthropic-beta", "oauth-2025-04-20"},
                                            {"cache-control", "no-cache, no-store"},
                                        }));
}

TEST_F(ClaudeHttp, WithoutCodeAgentTheFirstAttemptUsesTheClientAgent) {
    server.enqueue(ScriptedResponse::json(200, "{}"));
    ASSERT_TRUE(send_claude_usage_request(client, usage_request(), std::nullopt));
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("user-agent"), kClientAgent);
    EXPECT_EQ(server.requests()[0].query, "cedar_ember=1");
}

TEST_F(ClaudeHttp, ChallengesAreNotRetriedOtherRefusalsAreRetriedOnce) {
    struct Row {
        const char* name;
        ScriptedResponse first;
        size_t requests;
        uint16_t status;  // of the response that comes back
    };
    const std::string high_byte_html = "text/html\x80";
    const Row rows[] = {
        {"403 cf-mitigated challenge", answer(403, {{"cf-mitigated", "challenge"}}), 1, 403},
        {"403 cf-mitigated other case", answer(403, {{"cf-mitigated", "Challenge"}}), 2, 400},
        {"403 plain", answer(403), 2, 400},
        {"400 HTML in capitals with charset",
         answer(400, {{"Content-Type", "TEXT/HTML; charset=UTF-8"}}, "<html></html>"), 1, 400},
        {"403 HTML", answer(403, {{"Content-Type", "text/html"}}), 1, 403},
        {"400 JSON", answer(400, {{"Content-Type", "application/json"}}, "{}"), 2, 400},
        {"400 content type with a byte outside ASCII",
         answer(400, {{"Content-Type", high_byte_html}}), 2, 400},
        {"401 is never retried", answer(401), 1, 401},
        {"429 is never retried", answer(429), 1, 429},
        {"500 is never retried", answer(500), 1, 500},
    };
    for (const auto& row : rows) {
        server.clear_requests();
        server.enqueue(row.first);
        if (row.requests == 2) {
            server.enqueue(answer(400, {{"Content-Type", "application/json"}}, "{}"));
        }
        auto response = send();
        ASSERT_TRUE(response) << row.name;
        EXPECT_EQ(response->status(), row.status) << row.name;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), row.requests) << row.name;
        if (row.requests == 2) {
            EXPECT_EQ(requests[1].query, "") << row.name;
            EXPECT_EQ(requests[1].header("user-agent"), kClientAgent) << row.name;
        }
    }
}

TEST_F(ClaudeHttp, ChallengeRefusalsReachTheClassification) {
    ClaudeProviderState state;
    state.current = ClaudeCredential{kToken, "max", std::nullopt, 1};
    state.account = Account{"a…@example.com", std::nullopt, "Claude Code login", false, {}};

    server.enqueue(answer(403, {{"cf-mitigated", "challenge"}}));
    auto response = send();
    ASSERT_TRUE(response);
    auto body = classify_usage_response(state, *response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), ProviderError::of(ProviderErrorKind::TokenRejected));
    EXPECT_TRUE(state.rejected_tokens.contains(kToken));
    EXPECT_FALSE(state.current);
    EXPECT_FALSE(state.account);

    server.enqueue(answer(400, {{"Content-Type", "Text/Html"}}));
    response = send();
    ASSERT_TRUE(response);
    body = classify_usage_response(state, *response);
    EXPECT_EQ(body.error(), ProviderError::http(400));
}

TEST_F(ClaudeHttp, FirstAttemptNetworkFailureIsNotRetried) {
    ScriptedResponse drop;
    drop.drop_connection = true;
    server.enqueue(drop);
    server.enqueue(ScriptedResponse::json(200, "{}"));
    auto response = send();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), ProviderError::network("Could not fetch Claude usage."));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ClaudeHttp, UnreachableHostIsANetworkError) {
    int port = 0;
    {
        HttpTestServer gone;
        port = gone.port();
    }
    HttpRequest request = claude_oauth_request(client, "http://127.0.0.1:" + std::to_string(port),
                                               "/api/oauth/usage", kToken);
    auto response = send_claude_usage_request(client, request, std::nullopt);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text, "Could not fetch Claude usage.");
}

TEST_F(ClaudeHttp, BothAttemptsShareOneDeadline) {
    // The budget is used up while the first attempt waits: the second is never sent.
    FakeClock clock;
    server.set_handler([&](const RecordedRequest&) {
        clock.advance(15s);
        return ScriptedResponse::json(400, "{}");
    });
    auto response =
        send_claude_usage_request(client, usage_request(), std::nullopt, kUsageBudget, clock);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), ProviderError::network("Claude usage request timed out."));
    EXPECT_EQ(server.request_count(), 1u);

    // Nothing is sent once the deadline has passed.
    server.clear_requests();
    auto late = send_with_deadline(client, usage_request(), clock.now_mono(), clock);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, "Claude usage request timed out.");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClaudeHttp, SecondAttemptThatRunsOutOfTimeFailsToFetch) {
    server.enqueue(ScriptedResponse::json(400, "{}"));
    ScriptedResponse slow = ScriptedResponse::json(200, "{}");
    slow.head_delay = 5s;
    server.enqueue(slow);
    const auto start = std::chrono::steady_clock::now();
    auto response = send(300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), ProviderError::network("Could not fetch Claude usage."));
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_LT(elapsed, 3s);  // the budget, not the server's delay, ended the wait
}

// Sets one environment variable for a scope and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(ClaudeHttp, AProxyAnswerIsNeverTakenForTheHostsAnswer) {
    // Behind a proxy the request tunnels with CONNECT; the proxy's own answer to that (here a
    // refusal, then an accepted tunnel that fails) must not pass for the API host's status,
    // which would mark the token as rejected or read the proxy's reply as usage.
    const std::string proxy = server.base_url();
    ScopedEnv https_proxy("https_proxy", proxy.c_str());
    ScopedEnv https_proxy_upper("HTTPS_PROXY", proxy.c_str());
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    for (int status : {403, 401, 200}) {
        server.clear_requests();
        ScriptedResponse tunnel = ScriptedResponse::with_status(status);
        tunnel.content_length = false;
        server.enqueue(tunnel);
        ClaudeProviderState state;
        state.current = ClaudeCredential{kToken, std::nullopt, std::nullopt, 1};
        const HttpRequest request = claude_oauth_request(client, "https://api.vantor-test.invalid",
                                                         "/api/oauth/usage", kToken);
        auto response = send_claude_usage_request(client, request, std::nullopt);
        ASSERT_FALSE(response) << status << ": " << response->status();
        EXPECT_EQ(response.error(), ProviderError::network("Could not fetch Claude usage."));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << status;
        EXPECT_EQ(requests[0].method, "CONNECT") << status;
        EXPECT_FALSE(requests[0].header("authorization")) << "the token stays inside the tunnel";
    }
}

TEST_F(ClaudeHttp, OtherStatusesAndRedirectsAreNotFollowed) {
    ClaudeProviderState state;
    for (int status : {204, 201, 302, 301, 404, 500, 503}) {
        server.clear_requests();
        server.enqueue(answer(status, {{"Location", server.base_url() + "/elsewhere"}}, ""));
        auto response = send();
        ASSERT_TRUE(response) << status;
        auto body = classify_usage_response(state, *response);
        ASSERT_FALSE(body) << status;
        EXPECT_EQ(body.error(), ProviderError::http(static_cast<uint16_t>(status))) << status;
        EXPECT_EQ(server.request_count(), 1u) << status;
    }
}

TEST_F(ClaudeHttp, RetryAfterTable) {
    ClaudeProviderState state;
    const std::optional<int64_t> none;
    const int64_t max = std::numeric_limits<int64_t>::max();
    const std::pair<std::optional<std::string>, std::optional<int64_t>> rows[] = {
        {"120", 120},
        {"+120", 120},
        {"0", 0},
        {"007", 7},
        {"-5", none},
        {"1.5", none},
        {"Wed, 21 Oct 2015 07:28:00 GMT", none},
        {"", none},
        {"+", none},
        {"-", none},
        {"++1", none},
        {"1 2", none},
        {"18446744073709551615", max},
        {"18446744073709551616", none},
        {"\xc2\xb9", none},
        {std::nullopt, none},
    };
    for (const auto& [value, expected] : rows) {
        HeaderList headers;
        if (value) {
            headers.emplace_back("Retry-After", *value);
        }
        server.enqueue(answer(429, headers));
        auto response = send();
        ASSERT_TRUE(response);
        auto body = classify_usage_response(state, *response);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), ProviderError::rate_limited(expected)) << value.value_or("(none)");
    }
}

// A JSON document of exactly `size` bytes.
std::string json_of_size(size_t size) {
    const std::string head = R"({"five_hour":{"utilization":42},"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST_F(ClaudeHttp, BodyCapTable) {
    struct Row {
        const char* name;
        size_t size;
        bool content_length;
        bool chunked;
        bool ok;
    };
    const Row rows[] = {
        {"cap with length", kBodyCap, true, false, true},
        {"cap chunked", kBodyCap, false, true, true},
        {"cap until close", kBodyCap, false, false, true},
        {"cap + 1 chunked", kBodyCap + 1, false, true, false},
        {"cap + 1 until close", kBodyCap + 1, false, false, false},
    };
    for (const auto& row : rows) {
        ScriptedResponse r = ScriptedResponse::json(200, json_of_size(row.size));
        r.content_length = row.content_length;
        r.chunked = row.chunked;
        r.chunk_size = 1000;
        server.enqueue(r);
        auto response = send();
        ASSERT_TRUE(response) << row.name;
        auto body = read_json_body(*response);
        if (row.ok) {
            ASSERT_TRUE(body) << row.name;
            EXPECT_EQ((*body)["five_hour"]["utilization"], 42) << row.name;
        } else {
            ASSERT_FALSE(body) << row.name;
            EXPECT_EQ(body.error(), usage_too_large_error()) << row.name;
        }
    }
}

TEST_F(ClaudeHttp, AnnouncedLengthPastTheCapFailsBeforeReading) {
    // The server announces one byte too many and then sends nothing: reading would wait until
    // the time limit, so only a check of the announced length answers at once.
    ScriptedResponse r = ScriptedResponse::json(200, json_of_size(kBodyCap + 1));
    r.stall_after_body_bytes = 0;
    server.enqueue(r);
    auto response = send(60s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content_length(), kBodyCap + 1);
    const auto start = std::chrono::steady_clock::now();
    auto body = read_json_body(*response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), usage_too_large_error());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ClaudeHttp, BodyReadFailures) {
    // A stall mid-body runs into the request's time limit, which covers the body.
    ScriptedResponse stall = ScriptedResponse::json(200, json_of_size(4000));
    stall.stall_after_body_bytes = 1000;
    server.enqueue(stall);
    auto response = send(400ms);
    ASSERT_TRUE(response);
    auto body = read_json_body(*response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), ProviderError::network("Could not read Claude usage response."));

    // Cut short: fewer bytes than announced, then the connection ends.
    ScriptedResponse cut = ScriptedResponse::json(200, "{\"a\":1}");
    cut.announced_length = "100";
    server.enqueue(cut);
    response = send();
    ASSERT_TRUE(response);
    body = read_json_body(*response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, "Could not read Claude usage response.");

    for (const char* text : {"", "not json", "{\"a\":1} trailing", "\xff"}) {
        server.enqueue(ScriptedResponse::json(200, text));
        response = send();
        ASSERT_TRUE(response);
        body = read_json_body(*response);
        ASSERT_FALSE(body) << text;
        EXPECT_EQ(body.error(), ProviderError::unexpected("Invalid Claude usage response."));
    }
}

TEST_F(ClaudeHttp, RequestsThatCannotBeBuiltAreNeverSent) {
    // A token with a line break would smuggle a header: the request is refused before sending.
    auto response = send_claude_usage_request(client, usage_request("abc\r\nX-Injected: 1"),
                                              std::string(kCodeAgent));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(),
              ProviderError::setup_required("Could not prepare Claude usage request."));

    // The profile request with such a token is not sent either: nothing is known.
    const Account account =
        fetch_claude_profile(client, server.base_url(), std::string("tok\x01") + "en");
    EXPECT_EQ(account.label, "Account unavailable");
    EXPECT_EQ(server.request_count(), 0u);

    // Plain HTTP goes to loopback only; other schemes never.
    for (const char* url : {"http://example.com/api", "ftp://127.0.0.1/", "file:///etc/passwd",
                            "http://127.0.0.1.evil.test/", "https://exa mple.com/"}) {
        EXPECT_FALSE(HttpRequest(url).valid()) << url;
        EXPECT_FALSE(client.send(HttpRequest(url))) << url;
    }
    EXPECT_TRUE(HttpRequest("https://api.anthropic.com/api/oauth/usage").valid());
    EXPECT_TRUE(HttpRequest(server.base_url() + "/x").valid());
    EXPECT_FALSE(HttpRequest(server.base_url()).set_header("x-a", "1\n2").valid());
    EXPECT_FALSE(HttpRequest(server.base_url()).set_header("bad name", "1").valid());
    EXPECT_TRUE(HttpRequest(server.base_url()).set_header("x-a", "caf\xc3\xa9\t1").valid());
}

TEST_F(ClaudeHttp, ClientDefaultsAndPerRequestLimit) {
    // The client's own limit applies unless the request sets one.
    HttpClient quick = http_client(300ms);
    ScriptedResponse slow = ScriptedResponse::json(200, "{}");
    slow.head_delay = 5s;
    server.enqueue(slow);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(quick.send(quick.get(server.base_url() + "/slow")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    slow.head_delay = 500ms;
    server.enqueue(slow);
    auto response = quick.send(quick.get(server.base_url() + "/slow").set_timeout(3s));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 200);

    // A request's own user agent replaces the default; its query is form-encoded.
    server.clear_requests();
    server.enqueue(ScriptedResponse::json(200, "{}"));
    ASSERT_TRUE(client.send(client.get(server.base_url() + "/q")
                                .set_header("User-Agent", "mine/1")
                                .append_query("a b", "c&d=é")));
    const auto r = server.requests().at(0);
    EXPECT_EQ(r.header_values("user-agent"), std::vector<std::string>{"mine/1"});
    EXPECT_EQ(r.query, "a+b=c%26d%3D%C3%A9");
}

TEST_F(ClaudeHttp, ProfileGivesTheAccount) {
    struct Row {
        const char* name;
        ScriptedResponse answer;
        std::string label;
        std::optional<std::string> workspace;
        bool key;
    };
    const Row rows[] = {
        {"full profile",
         ScriptedResponse::json(200,
                                R"({"account":{"uuid":"acc-123456789","email":"jane@example.com"},
                                         "organization":{"uuid":"org-abcdefgh","name":"Acme"}})"),
         "j…@example.com", "Acme", true},
        {"no organization uuid",
         ScriptedResponse::json(200,
                                R"({"account":{"uuid":"acc-123456789","email":"jane@example.com"},
                                         "organization":{"name":"Acme"}})"),
         "j…@example.com", "Acme", false},
        {"ids only",
         ScriptedResponse::json(
             200, R"({"account":{"uuid":"acc-123456789"},"organization":{"uuid":"org-abcdefgh"}})"),
         "Account · 456789", "Workspace · cdefgh", true},
        {"status 500", ScriptedResponse::json(500, R"({"account":{"uuid":"x","email":"a@b.c"}})"),
         "Account unavailable", std::nullopt, false},
        {"not JSON", ScriptedResponse::json(200, "<html>"), "Account unavailable", std::nullopt,
         false},
        {"wrong shapes", ScriptedResponse::json(200, R"({"account":[1],"organization":"org"})"),
         "Account unavailable", std::nullopt, false},
    };
    for (const auto& row : rows) {
        server.clear_requests();
        server.enqueue(row.answer);
        const Account a = fetch_claude_profile(client, server.base_url(), kToken);
        EXPECT_EQ(a.label, row.label) << row.name;
        EXPECT_EQ(a.workspace, row.workspace) << row.name;
        EXPECT_EQ(a.key.has_value(), row.key) << row.name;
        EXPECT_EQ(a.scope_verified, row.key) << row.name;
        EXPECT_EQ(a.source, "Claude Code login") << row.name;
        ASSERT_EQ(server.request_count(), 1u) << row.name;
        const auto r = server.requests()[0];
        EXPECT_EQ(r.target, "/api/oauth/profile") << row.name;
        EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kToken) << row.name;
        EXPECT_EQ(r.header("anthropic-beta"), "oauth-2025-04-20") << row.name;
        EXPECT_EQ(r.header("user-agent"), kClientAgent) << row.name;
    }
    // The key depends on both ids.
    EXPECT_EQ(build_claude_account("a", nullptr, Json{{"uuid", "o"}}, "s").key,
              account_key("claude", "a", "o"));
}

}  // namespace
}  // namespace vantor
