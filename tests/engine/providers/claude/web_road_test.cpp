#include "engine/providers/claude/web_road.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_test_server.h"
#include "support/scripted_store.h"

namespace vantor {
namespace {

using test::HttpTestServer;
using test::ScriptedResponse;

Cookie cookie(std::string name, std::string value) {
    return test::make_cookie(std::move(name), std::move(value));
}


TEST(ClaudeWebCookies, FirstCookieOfTheNameDecides) {
    const std::vector<Cookie> list = {cookie("other", "x"), cookie("sessionKey", "k1"),
                                      cookie("sessionKey", "k2"), cookie("lastActiveOrg", "")};
    EXPECT_EQ(find_cookie_value(list, "sessionKey"), "k1");
    EXPECT_EQ(find_cookie_value(list, "lastActiveOrg"), std::nullopt);
    EXPECT_EQ(find_cookie_value(list, "missing"), std::nullopt);
    EXPECT_EQ(find_cookie_value(list, "SessionKey"), std::nullopt);
    // An empty first value is absent even though a later cookie of the name has one.
    EXPECT_EQ(find_cookie_value({cookie("sessionKey", ""), cookie("sessionKey", "k")}, "sessionKey"),
              std::nullopt);
}

TEST(ClaudeWebSession, EqualityComparesBothValuesExactly) {
    const ClaudeWebSession a{"k", std::nullopt};
    EXPECT_EQ(a, (ClaudeWebSession{"k", std::nullopt}));
    EXPECT_NE(a, (ClaudeWebSession{"K", std::nullopt}));
    EXPECT_NE(a, (ClaudeWebSession{"k", std::string("")}));
    EXPECT_NE((ClaudeWebSession{"k", "o1"}), (ClaudeWebSession{"k", "o2"}));
    EXPECT_EQ((ClaudeWebSession{"k", "o1"}), (ClaudeWebSession{"k", "o1"}));
}

TEST(ClaudeWebOrganization, ChoiceAndPlan) {
    const Json account = Json::parse(R"({"memberships": [
        "not an object",
        {"organization": {"uuid": 7, "capabilities": ["claude_max"]}},
        {"organization": "no object"},
        {"organization": {"uuid": "o-free", "capabilities": ["chat"]}},
        {"organization": {"uuid": "o-team", "capabilities": ["raven"], "raven_type": "Enterprise"}},
        {"organization": {"uuid": "o-ent", "capabilities": [1, "raven"], "raven_type": "enterprise"}},
        {"organization": {"uuid": "o-max", "capabilities": ["claude_pro", "claude_max"]}}
    ]})");
    auto chosen = [&](std::optional<std::string> last) {
        const Json* org = choose_claude_org(account, last);
        return org == nullptr ? std::string("none") : (*org)["uuid"].get<std::string>();
    };
    EXPECT_EQ(chosen(std::nullopt), "o-team");  // first with a plan
    EXPECT_EQ(chosen("o-free"), "o-free");      // the last active one, plan or not
    EXPECT_EQ(chosen("o-max"), "o-max");
    EXPECT_EQ(chosen("O-MAX"), "o-team");  // no match: first with a plan
    EXPECT_EQ(chosen("7"), "o-team");      // a non-string uuid never counts

    const Json no_plans = Json::parse(
        R"({"memberships": [{"organization": {"uuid": "a"}}, {"organization": {"uuid": "b"}}]})");
    EXPECT_EQ((*choose_claude_org(no_plans, std::nullopt))["uuid"], "a");
    for (const char* text : {R"({"memberships": [{"organization": {"name": "x"}}]})",
                             R"({"memberships": {}})", "[]", "null"}) {
        EXPECT_EQ(choose_claude_org(Json::parse(text), std::string("a")), nullptr) << text;
    }

    const std::vector<std::pair<const char*, std::optional<std::string>>> plans = {
        {R"({"capabilities": ["claude_pro", "claude_max"]})", "max"},
        {R"({"capabilities": ["raven", "claude_pro"]})", "pro"},
        {R"({"capabilities": ["raven"], "raven_type": "enterprise"})", "enterprise"},
        {R"({"capabilities": ["raven"], "raven_type": "Enterprise"})", "team"},
        {R"({"capabilities": ["raven"]})", "team"},
        {R"({"capabilities": ["raven"], "raven_type": 1})", "team"},
        {R"({"capabilities": [["claude_max"], "chat"]})", std::nullopt},
        {R"({"capabilities": "claude_max"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [text, plan] : plans) {
        EXPECT_EQ(claude_org_plan(Json::parse(text)), plan) << text;
    }
}

TEST(ClaudeWebOrganization, IdCheck) {
    for (const char* ok : {"a", "0f6c-AB-12", "-"}) {
        EXPECT_TRUE(is_valid_claude_org_id(ok)) << ok;
    }
    for (const char* bad : {"", "a_b", "a/b", "a.b", "..", "a b", "a%2F", "\xc3\xa9", "a?b"}) {
        EXPECT_FALSE(is_valid_claude_org_id(bad)) << bad;
    }
}

// The web road against a loopback server standing in for the web host, with the sign-in store
// scripted per read.
struct WebRoadRig {
    WebRoadRig() {
        state.cookies = reader;
        context.web_base = server.base_url();
        server.set_handler([this](const test::RecordedRequest& r) {
            if (r.path == "/api/account") {
                return account_answer;
            }
            return usage_answer;
        });
        session({cookie("sessionKey", "sk-web"), cookie("lastActiveOrg", "org-2")});
    }

    void session(std::vector<Cookie> cookies) {
        store.set(cookies);
    }
    ProviderResult fetch() { return fetch_claude_web(state, context); }
    size_t usage_requests() const {
        size_t n = 0;
        for (const auto& r : server.requests()) {
            n += r.path != "/api/account" ? 1 : 0;
        }
        return n;
    }

    HttpTestServer server;
    test::ScriptedStore store;
    std::shared_ptr<test::StoreCookieReader> reader =
        std::make_shared<test::StoreCookieReader>(store);
    ClaudeProviderState state;
    ClaudeContext context;
    ScriptedResponse account_answer = ScriptedResponse::json(200, R"({
        "uuid": "acct-1", "email_address": "person@example.com",
        "memberships": [
            {"organization": {"uuid": "org-1", "name": "First", "capabilities": ["claude_pro"]}},
            {"organization": {"uuid": "org-2", "name": "Second", "capabilities": ["claude_max"]}}
        ]})");
    ScriptedResponse usage_answer = ScriptedResponse::json(
        200, R"({"five_hour": {"utilization": 40, "resets_at": "2030-01-01T00:00:00Z"},
                 "seven_day": {"utilization": 10, "resets_at": "2030-01-05T00:00:00Z"}})");
};

class ClaudeWebRoad : public ::testing::Test, public WebRoadRig {};

TEST_F(ClaudeWebRoad, SuccessStoresTheAccount) {
    auto result = fetch();
    ASSERT_TRUE(result) << message_for_error(result.error(), "claude");
    EXPECT_EQ(result->plan, "max");
    ASSERT_TRUE(result->session);
    EXPECT_DOUBLE_EQ(result->session->pct, 40);
    ASSERT_TRUE(result->account);
    EXPECT_TRUE(result->account->scope_verified);
    EXPECT_EQ(result->account->workspace, "Second");
    EXPECT_EQ(result->account->source, "127.0.0.1 sign-in");
    EXPECT_EQ(state.account, result->account);

    // Two store reads for the base address; the account record once, then the usage of the
    // last active organization, both with the session cookie.
    EXPECT_EQ(store.reads(), 2);
    EXPECT_EQ(store.urls().front(), server.base_url());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/account");
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[1].path, "/api/organizations/org-2/usage");
    EXPECT_EQ(requests[1].query, "cedar_ember=1");
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("cookie"), "sessionKey=sk-web");
        EXPECT_EQ(r.header("accept"), "application/json");
        EXPECT_EQ(r.header("user-agent"), std::string(kHttpUserAgent));
    }
}

TEST_F(ClaudeWebRoad, ChangedSignInDiscardsTheReading) {
    // Another session key, another organization, or none at all by the second read.
    const std::vector<std::vector<Cookie>> seconds = {
        {cookie("sessionKey", "sk-other"), cookie("lastActiveOrg", "org-2")},
        {cookie("sessionKey", "sk-web"), cookie("lastActiveOrg", "org-1")},
        {cookie("sessionKey", "sk-web")},
        {},
    };
    for (const auto& second : seconds) {
        store.script([second](int read) {
            return read % 2 == 0 ? std::vector<Cookie>{cookie("sessionKey", "sk-web"),
                                                       cookie("lastActiveOrg", "org-2")}
                                 : second;
        });
        state.account.reset();
        auto result = fetch();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ProviderErrorKind::ClaudeSignInChanged);
        EXPECT_FALSE(state.account);
    }
}

TEST_F(ClaudeWebRoad, RejectedSignInLeavesTheAccountSlotAlone) {
    Account earlier;
    earlier.label = "earlier";
    for (int status : {401, 403}) {
        for (bool on_usage : {false, true}) {
            (on_usage ? usage_answer : account_answer) = ScriptedResponse::with_status(status);
            state.account = earlier;
            auto result = fetch();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, ProviderErrorKind::WebSignInRejected);
            EXPECT_EQ(state.account, earlier) << status << on_usage;
            account_answer = WebRoadRig().account_answer;
            usage_answer = WebRoadRig().usage_answer;
        }
    }
}

TEST_F(ClaudeWebRoad, OutcomesAndWhatTheySend) {
    struct Case {
        const char* name;
        std::function<void(WebRoadRig&)> setup;
        ProviderError error;
        bool account_stored;
        size_t usage_requests;
    };
    const std::vector<Case> cases = {
        {"no plan",
         [](WebRoadRig& t) {
             t.account_answer = ScriptedResponse::json(
                 200, R"({"uuid": "a", "memberships": [{"organization": {"uuid": "o"}}]})");
         },
         ProviderError::of(ProviderErrorKind::PlanRequired), true, 0},
        {"account 204", [](WebRoadRig& t) { t.account_answer = ScriptedResponse::with_status(204); },
         ProviderError::http(204), false, 0},
        {"account 429",
         [](WebRoadRig& t) {
             t.account_answer = ScriptedResponse::with_status(429);
             t.account_answer.headers = {{"Retry-After", "120"}};
         },
         ProviderError::rate_limited(120), false, 0},
        {"no organization",
         [](WebRoadRig& t) {
             t.account_answer = ScriptedResponse::json(
                 200, R"({"memberships": [{"organization": {"uuid": null}}]})");
         },
         ProviderError::unexpected("No Claude organization on this account."), false, 0},
        {"underscore in the organization id",
         [](WebRoadRig& t) {
             t.account_answer = ScriptedResponse::json(
                 200, R"({"uuid": "a", "memberships": [
                     {"organization": {"uuid": "org_2", "capabilities": ["claude_pro"]}}]})");
         },
         ProviderError::unexpected("Invalid Claude organization."), true, 0},
        {"slash in the organization id",
         [](WebRoadRig& t) {
             t.account_answer = ScriptedResponse::json(
                 200, R"({"uuid": "a", "memberships": [
                     {"organization": {"uuid": "../x", "capabilities": ["claude_pro"]}}]})");
         },
         ProviderError::unexpected("Invalid Claude organization."), true, 0},
        {"usage without meters",
         [](WebRoadRig& t) { t.usage_answer = ScriptedResponse::json(200, R"({"x": 1})"); },
         ProviderError::unexpected("This plan reported no usage limits."), true, 1},
        {"usage JSON but not an object",
         [](WebRoadRig& t) { t.usage_answer = ScriptedResponse::json(200, "[]"); },
         ProviderError::unexpected("Invalid Claude usage response."), true, 1},
        {"usage not JSON",
         [](WebRoadRig& t) { t.usage_answer = ScriptedResponse::json(200, "<html>"); },
         ProviderError::unexpected("Invalid Claude usage response."), true, 1},
        {"usage 500", [](WebRoadRig& t) { t.usage_answer = ScriptedResponse::with_status(500); },
         ProviderError::http(500), true, 1},
        // A 400 that is no challenge is sent again without the query pair.
        {"usage 400 twice",
         [](WebRoadRig& t) { t.usage_answer = ScriptedResponse::with_status(400); },
         ProviderError::http(400), true, 2},
    };
    for (const auto& c : cases) {
        WebRoadRig t;
        c.setup(t);
        auto result = t.fetch();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(t.state.account.has_value(), c.account_stored) << c.name;
        EXPECT_EQ(t.usage_requests(), c.usage_requests) << c.name;
        EXPECT_EQ(t.store.reads(), 2) << c.name;
    }
}

TEST_F(ClaudeWebRoad, SessionKeyThatCannotBeAHeaderSendsNothing) {
    session({cookie("sessionKey", "sk\r\nx-injected: 1")});
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProviderErrorKind::WebSignInRejected);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClaudeWebRoad, NoResponseIsANetworkErrorWithoutTheAddress) {
    account_answer.drop_connection = true;
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProviderErrorKind::Network);
    EXPECT_FALSE(result.error().text.empty());
    EXPECT_EQ(result.error().text.find(server.base_url()), std::string::npos);
    EXPECT_EQ(result.error().text.find("/api/account"), std::string::npos);
}

TEST_F(ClaudeWebRoad, SignInStoreFailures) {
    // No session, and an empty session key, are NoCredentials with nothing sent.
    for (auto cookies : {std::vector<Cookie>{}, std::vector<Cookie>{cookie("sessionKey", "")}}) {
        session(cookies);
        auto result = fetch();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::NoCredentials));
    }
    EXPECT_EQ(server.request_count(), 0u);

    // The store answering with an error, at the first or at the second read.
    for (int failing : {0, 1}) {
        WebRoadRig t;
        t.store.script([failing](int read) -> Result<std::vector<Cookie>> {
            if (read == failing) {
                return Error{"store down"};
            }
            return std::vector<Cookie>{cookie("sessionKey", "sk-web")};
        });
        auto result = t.fetch();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ProviderError::setup_required(
                                      "Could not read the Claude sign-in store. Try connecting again."));
        EXPECT_FALSE(t.state.account);
    }

    // The read breaking down altogether.
    store.script([](int) -> Result<std::vector<Cookie>> { throw std::runtime_error("broken"); });
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ProviderError::setup_required("Could not read the Claude sign-in store."));
}

TEST_F(ClaudeWebRoad, NoWindowOrNoShellMeansNoSession) {
    reader->set_available(false);
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::NoCredentials));
    EXPECT_EQ(store.reads(), 0);

    ClaudeProviderState headless;
    result = fetch_claude_web(headless, context);
    EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::NoCredentials));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClaudeWebRoad, ProviderTakesTheWebRoadBySource) {
    // Source web goes straight to the web road; auto gets there when no Claude Code login is
    // usable and the store holds a session (three store reads in all).
    auto result = fetch_claude(state, ClaudeSource::web, context);
    ASSERT_TRUE(result);
    EXPECT_EQ(store.reads(), 2);

    WebRoadRig t;
    t.context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    t.context.keychain_tool = "/nonexistent/security";
    result = fetch_claude(t.state, ClaudeSource::auto_, t.context);
    ASSERT_TRUE(result) << message_for_error(result.error(), "claude");
    EXPECT_EQ(t.store.reads(), 3);
    EXPECT_EQ(result->account->source, "127.0.0.1 sign-in");
}

}  // namespace
}  // namespace vantor
