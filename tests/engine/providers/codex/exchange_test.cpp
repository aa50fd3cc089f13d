/*
 * Runs read_codex_usage against a scripted fake app-server and checks the snapshot or error it
 * returns, the account it leaves in the provider state and the exact bytes it wrote. A scenario is
 * a flat list of JSON steps: small helpers build single steps, handshake and attempt group them,
 * and concat joins the groups, so the order of the steps has to follow the order in which the
 * reader sends its requests. The fixture runs each scenario in a directory of its own while the
 * provider state lives on between runs of one test. The remaining tests cover the processes the
 * app-server starts, its working directory, the probe program, the mapping of error members and
 * the nesting counter.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/product.h"
#include "engine/account.h"
#include "engine/process.h"
#include "engine/providers/codex/provider.h"
#include "support/children.h"
#include "support/fake_codex.h"
#include "support/probe.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Kind = ProviderErrorKind;

// What the widget must write, spelled out byte for byte (the version is the product's).
const std::string kInit =
    R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"vantor","title":"Vantor",)"
    R"("version":")" +
    std::string(kProduct.version) + "\"}}}\n";
// A notification: it has no id, so the scripts read this line and send nothing back for it.
const std::string kInitialized = "{\"method\":\"initialized\"}\n";

// Written as text and not through json, because the comparison is of raw bytes: key order and
// spacing count as much as the values.
std::string account_read(int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"method":"account/read","params":{"refreshToken":false}})"
           "\n";
}
std::string limits_read(int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"method":"account/rateLimits/read","params":{}})"
           "\n";
}
// The id is JSON source and goes in unquoted, so a string id must bring its own quotes:
// R"("srv-1")" gives "id":"srv-1", while "1" gives the number 1.
std::string unsupported_reply(const std::string& id) {
    return R"({"error":{"code":-32601,"message":"Unsupported by usage monitor"},"id":)" + id +
           "}\n";
}
// The requests of attempt r: ids 3r+2, 3r+3, 3r+4.
std::string attempt_bytes(int r) {
    // Id 1 belongs to initialize, so attempt 0 uses 2, 3, 4 and attempt 1 uses 5, 6, 7. This is a
    // complete attempt; a row whose attempt is cut short names the single requests instead.
    return account_read(3 * r + 2) + limits_read(3 * r + 3) + account_read(3 * r + 4);
}

// Scenario steps of the fake app-server.
json read_lines(int n = 1) {
    // The scripts put one of these before each answer to a request, so that the reply comes after
    // the line it belongs to.
    return {{"read", n}};
}
json send(const json& value) {
    return {{"send_json", value}};
}
// Unlike send, this takes finished text, and the caller supplies the newline. Leaving it out is
// how a row scripts half a line or a last response that ends with the output.
json raw(const std::string& text) {
    return {{"send", text}};
}
// The id goes out as a JSON integer. That matters, since the reader does not accept "2" or 2.0 as
// the answer to request 2.
json reply(int id, const json& result) {
    return send({{"id", id}, {"result", result}});
}

// The plan here is "plus" while kLimits says "pro"; the two differ so that a test can tell which
// one ended up in the snapshot.
const json kAccount = {
    {"account", {{"type", "chatgpt"}, {"email", "user@example.com"}, {"planType", "plus"}}},
    {"requiresOpenaiAuth", true}};
// Changes the e-mail and nothing else, so an attempt that sees this after kAccount fails on the
// identity alone.
json account_with(const std::string& email) {
    json a = kAccount;
    a["account"]["email"] = email;
    return a;
}
// The primary window becomes the snapshot's session and the secondary one its weekly figure. The
// reset time lies after the fixture's clock, so the session counts as active, and the secondary
// window has no reset time on purpose, to cover the missing value. The last six characters of
// accountId come back in the workspace label.
const json kLimits = {
    {"rateLimitsByLimitId",
     {{"codex",
       {{"primary", {{"usedPercent", 12.5}, {"windowDurationMins", 300}, {"resetsAt", 4102444800}}},
        {"secondary", {{"usedPercent", 40}, {"windowDurationMins", 10080}}},
        {"planType", "pro"}}}}},
    {"accountId", "acct-0123456789"}};

// Flattens the groups into one script in the order given. The elements of an initializer_list are
// const, so the steps are copied and not moved.
std::vector<json> concat(std::initializer_list<std::vector<json>> parts) {
    std::vector<json> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}
// Reads initialize, answers it as id 1 and reads the initialized notification. The next step a
// scenario adds therefore meets the first account read.
std::vector<json> handshake() {
    return {read_lines(), reply(1, {{"userAgent", "fake"}}), read_lines()};
}
// Answers the three requests of attempt r: account, limits, account again. The reader compares the
// two account answers, so passing a different second one makes the attempt fail and the next r
// begin, up to three attempts in all.
std::vector<json> attempt(int r, const json& first = kAccount, const json& limits = kLimits,
                          const json& second = kAccount) {
    // Must stay in step with attempt_bytes: for r = 1 the replies carry 5, 6 and 7. With any other
    // numbers they would be stray responses, which the reader skips until its time limit.
    const int id = 3 * r + 2;
    return {read_lines(),          reply(id, first), read_lines(),
            reply(id + 1, limits), read_lines(),     reply(id + 2, second)};
}
std::vector<json> whole_exchange() {
    return concat({handshake(), attempt(0)});
}

// Fills in the kind and the text and leaves the two members between them at zero and empty.
ProviderError err(Kind kind, std::string text = {}) {
    return ProviderError{kind, 0, {}, std::move(text)};
}

// These three network errors share one kind, so the text is what tells a timeout, an exit and a
// closed connection apart in the rows below.
const ProviderError kTimedOut = err(Kind::Network, "Codex usage request timed out.");
const ProviderError kExited =
    err(Kind::Network, "Codex app-server exited. Check that your Codex installation is current.");
const ProviderError kClosed = err(Kind::Network, "Codex connection closed.");
const ProviderError kInvalid = err(Kind::UnexpectedResponse, "Invalid Codex protocol response.");

// One scenario with its expected outcome. Several errors are listed where the reader may notice
// the same event in different ways: an app-server that exits at once can show up as an exit or as
// a closed connection, depending on which is seen first.
struct Row {
    const char* name;
    std::vector<json> steps;
    // Any of these errors; none: a snapshot.
    std::vector<ProviderError> errors;
    // The exact bytes the widget wrote; not checked when empty.
    std::string written;
    // Rows with a limit below one second are timeout rows: the loop also checks that they used up
    // the whole limit.
    std::chrono::milliseconds limit;

    // The last two columns have defaults, so most rows stop after the errors. The bytes come
    // before the limit, which is why the timeout rows pass "" to reach it; that also switches the
    // byte check off for them.
    Row(const char* n, std::vector<json> s, std::vector<ProviderError> e, std::string w = {},
        std::chrono::milliseconds l = 20s)
        : name(n), steps(std::move(s)), errors(std::move(e)), written(std::move(w)), limit(l) {}
};

// Keeps one provider state and one clock for all runs of a test, so what a reading leaves behind
// is visible to the code that follows it.
class CodexExchangeTest : public test::NoChildLeftTest {
  protected:
    // Runs one scripted exchange to its end and returns the reading. written may be null;
    // otherwise it receives the bytes the fake recorded, fetched while the scenario and its
    // directory still exist, since both go away on return.
    Result<UsageSnapshot, ProviderError> run(const std::vector<json>& steps,
                                             std::chrono::milliseconds limit,
                                             std::string* written) {
        test::TempDir dir;
        test::FakeCodexScenario scenario(dir.path(), steps);
        const auto env = test::env_table(
            {{"VANTOR_CODEX_BIN", test::fake_codex_path().string()}, {"TMPDIR", dir.path()}});
        // Seeds an account that no scenario produces. Without it, a failed reading that never
        // touched the state would look the same as one that cleared it.
        state_.account = Account{"left over", {}, "x", false, {}};
        auto result = read_codex_usage(state_, env, clock_, limit);
        // Checked straight after the reading returns: the app-server must be gone by then, not at
        // some later moment or at the end of the test.
        EXPECT_EQ(test::child_pids(), std::vector<pid_t>{});
        if (written) {
            *written = scenario.received();
        }
        return result;
    }

    // The snapshot's fetched_at has to equal this clock's time exactly. Elapsed time is measured
    // with steady_clock instead, so the limits in the rows are real milliseconds.
    FakeClock clock_{UtcTime{} + std::chrono::seconds(1'767'225'600)};  // 2026-01-01
    CodexProviderState state_;
};

// The rows pin down when account/updated matters. During the first account read of an attempt it
// changes nothing and the ids stay 2, 3, 4. During the limits read or the second account read it
// ends the attempt at once: after requests 2 and 3 the next one is 5, and id 4 is never sent.
// Three attempts that each end with a different account give CodexAccountChanged, and a missing
// e-mail equals a null one but not a present one.
TEST_F(CodexExchangeTest, Scenarios) {
    // 17 bytes long. The size rows pad it with spaces, which keeps the line valid JSON, so the
    // length alone decides: 17 + 1,048,558 spaces + the newline make 1,048,576 bytes, which is
    // read, and one more space makes it too large.
    const std::string big_note_prefix = R"({"method":"note"})";
    // In the row for nesting at the cap, 127 arrays sit inside the line's own object, which makes
    // 128 levels. The row with 200,000 brackets must end as an ordinary protocol error, although
    // the line is well-formed JSON.
    const std::vector<Row> rows = {
        {"whole exchange", whole_exchange(), {}, kInit + kInitialized + attempt_bytes(0)},
        {"requests from the app-server get the error reply with their id as it came",
         concat({{read_lines(),
                  raw(R"({"id":"srv-1","method":"item/tool/call","params":{}})"
                      "\n"),
                  read_lines(),
                  raw(R"({"method":"x","id":1})"
                      "\n"),
                  read_lines(),
                  raw(R"({"id":{"k":[2.5,null]},"method":"y"})"
                      "\n"),
                  read_lines(), reply(1, json::object()), read_lines()},
                 attempt(0)}),
         {},
         kInit + unsupported_reply(R"("srv-1")") + unsupported_reply("1") +
             unsupported_reply(R"({"k":[2.5,null]})") + kInitialized + attempt_bytes(0)},
        {"account/updated during the first account read is ignored",
         concat({handshake(),
                 {read_lines(), send({{"method", "account/updated"}}), reply(2, kAccount)},
                 {read_lines(), reply(3, kLimits), read_lines(), reply(4, kAccount)}}),
         {},
         kInit + kInitialized + attempt_bytes(0)},
        {"account/updated during the limits read starts the next attempt with 5, 6, 7",
         concat({handshake(),
                 {read_lines(), reply(2, kAccount), read_lines(),
                  send({{"method", "account/updated"}, {"params", {{"authMode", "chatgpt"}}}})},
                 attempt(1)}),
         {},
         kInit + kInitialized + account_read(2) + limits_read(3) + attempt_bytes(1)},
        {"account/updated during the second account read starts the next attempt",
         concat({handshake(),
                 {read_lines(), reply(2, kAccount), read_lines(), reply(3, kLimits), read_lines(),
                  send({{"method", "account/updated"}})},
                 attempt(1)}),
         {},
         kInit + kInitialized + attempt_bytes(0) + attempt_bytes(1)},
        {"three attempts that each see another account",
         concat({handshake(), attempt(0, kAccount, kLimits, account_with("other@example.com")),
                 attempt(1, kAccount, kLimits, {{"account", {{"email", "user@example.com"}}}}),
                 attempt(2, kAccount, kLimits,
                         {{"account", {{"type", "chatgpt"}, {"planType", "plus"}}}})}),
         {err(Kind::CodexAccountChanged)},
         kInit + kInitialized + attempt_bytes(0) + attempt_bytes(1) + attempt_bytes(2)},
        {"an e-mail missing from both reads is the same account",
         concat({handshake(), attempt(0, {{"account", {{"type", "chatgpt"}}}}, kLimits,
                                      {{"account", {{"type", "chatgpt"}, {"email", nullptr}}}})}),
         {},
         kInit + kInitialized + attempt_bytes(0)},
        {"ids written as a string or a float are not the response",
         concat({handshake(),
                 {read_lines(), send({{"id", "2"}, {"result", {{"account", nullptr}}}}),
                  raw(R"({"id":2.0,"result":{"account":null}})"
                      "\n"),
                  reply(2, kAccount)},
                 {read_lines(), reply(3, kLimits), read_lines(), reply(4, kAccount)}}),
         {},
         kInit + kInitialized + attempt_bytes(0)},
        {"lines that are no objects, notifications and stray responses are skipped",
         concat({{read_lines(), raw("42\n[1,2]\n\"text\"\nnull\n"), send({{"method", "note"}}),
                  send({{"id", 99}, {"result", {}}}), reply(1, json::object()), read_lines()},
                 attempt(0)}),
         {},
         kInit + kInitialized + attempt_bytes(0)},
        {"an error beside a result is an error",
         {read_lines(), send({{"id", 1}, {"error", {{"code", -32601}}}, {"result", {}}})},
         {err(Kind::SetupRequired,
              "This Codex version does not support usage queries. Update Codex, then refresh.")}},
        {"an error member of any value is an error",
         concat({handshake(), {read_lines(), send({{"id", 2}, {"error", nullptr}})}}),
         {err(Kind::Network,
              "Codex could not fetch plan limits. Check Codex sign-in and connectivity.")}},
        {"a rate-limit error during the limits read",
         concat(
             {handshake(),
              {read_lines(), reply(2, kAccount), read_lines(),
               send({{"id", 3}, {"error", {{"code", -32000}, {"message", "Rate Limit hit"}}}})}}),
         {ProviderError::rate_limited(std::nullopt)}},
        {"a response without result or error",
         {read_lines(), send({{"id", 1}})},
         {err(Kind::UnexpectedResponse, "Missing Codex result.")}},
        {"a blank line", {read_lines(), raw("\n")}, {kInvalid}},
        {"a line that is not JSON", {read_lines(), raw("{\"id\":1,\n")}, {kInvalid}},
        {"a request whose id nests 200,000 deep",
         {read_lines(),
          raw(R"({"method":"x","id":)"),
          {{"send_repeat", {{"text", "["}, {"count", 200000}}}},
          {{"send_repeat", {{"text", "]"}, {"count", 200000}, {"then", "}\n"}}}}},
         {kInvalid}},
        {"nesting at the cap is read",
         concat({{read_lines(),
                  raw(R"({"method":"n","params":)" + std::string(127, '[') + std::string(127, ']') +
                      "}\n"),
                  reply(1, json::object()), read_lines()},
                 attempt(0)}),
         {}},
        {"a line of 1,048,576 bytes with its newline is read",
         concat(
             {{read_lines(),
               raw(big_note_prefix),
               {{"send_repeat",
                 {{"text", " "}, {"count", 1048576 - big_note_prefix.size() - 1}, {"then", "\n"}}}},
               reply(1, json::object()),
               read_lines()},
              attempt(0)}),
         {}},
        {"a line of 1,048,577 bytes",
         {read_lines(),
          raw(big_note_prefix),
          {{"send_repeat",
            {{"text", " "}, {"count", 1048577 - big_note_prefix.size() - 1}, {"then", "\n"}}}},
          reply(1, json::object())},
         {err(Kind::UnexpectedResponse, "Codex protocol response is too large.")}},
        {"a last response without newline before the end of output",
         concat({handshake(),
                 {read_lines(),
                  reply(2, kAccount),
                  read_lines(),
                  reply(3, kLimits),
                  read_lines(),
                  raw(R"({"id":4,"result":)" + kAccount.dump() + "}"),
                  {{"exit", 0}}}}),
         {}},
        {"an immediate exit", {{{"exit", 0}}}, {kExited, kClosed}},
        {"an exit after reading the initialize request", {read_lines(), {{"exit", 1}}}, {kExited}},
        {"input closed before the first answer",
         {read_lines(), {{"close_input", true}}, reply(1, json::object()), {{"hang", true}}},
         {kClosed}},
        {"an app-server that never answers",
         {read_lines(), {{"hang", true}}},
         {kTimedOut},
         "",
         300ms},
        {"an app-server that floods notifications and never answers",
         {read_lines(), {{"flood", "{\"method\":\"note\"}\n"}}},
         {kTimedOut},
         "",
         300ms},
        {"half a line, then silence",
         {read_lines(), raw("{\"id\":1,"), {{"hang", true}}},
         {kTimedOut},
         "",
         300ms},
        {"an API-key login",
         concat({handshake(), {read_lines(), reply(2, {{"account", {{"type", "apiKey"}}}})}}),
         {err(Kind::SetupRequired,
              "Codex plan limits require a ChatGPT-backed login. Run `codex "
              "login` with ChatGPT.")},
         kInit + kInitialized + account_read(2)},
        {"a Bedrock login",
         concat(
             {handshake(), {read_lines(), reply(2, {{"account", {{"type", "amazonBedrock"}}}})}}),
         {err(Kind::SetupRequired,
              "Codex plan limits require a ChatGPT-backed login. Run `codex "
              "login` with ChatGPT.")}},
        {"no login",
         concat({handshake(), {read_lines(), reply(2, {{"account", nullptr}})}}),
         {err(Kind::NoCredentials)}},
        {"an account without a type",
         concat({handshake(), {read_lines(), reply(2, {{"account", {{"email", "a@b.c"}}}})}}),
         {err(Kind::NoCredentials)}},
        {"limits with nothing usable",
         concat({handshake(), attempt(0, kAccount, {{"rateLimits", nullptr}})}),
         {err(Kind::SetupRequired,
              "Codex has not returned plan limits for this account. Check "
              "your ChatGPT login in Codex.")}},
    };
    // All rows share state_, and run seeds its account anew each time, so no row depends on the
    // one before it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string written;
        const auto start = std::chrono::steady_clock::now();
        const auto result = run(row.steps, row.limit, &written);
        if (row.errors.empty()) {
            // error() is called for a failed result only. EXPECT with continue takes the place of
            // ASSERT here, because ASSERT would leave the test and the remaining rows would not
            // run.
            EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().text);
            if (!result.ok()) {
                continue;
            }
            EXPECT_EQ(result->provider, "codex");
            EXPECT_TRUE(result->account.has_value());
            // The state must hold the very account that the snapshot reports, in place of the
            // seeded one.
            EXPECT_EQ(state_.account, result->account);
        } else {
            EXPECT_FALSE(result.ok());
            if (result.ok()) {
                continue;
            }
            bool matched = false;
            for (const auto& e : row.errors) {
                // One match is enough, which lets a row accept either outcome of a race.
                matched = matched || result.error() == e;
            }
            EXPECT_TRUE(matched) << static_cast<int>(result.error().kind) << " "
                                 << result.error().text;
            // A failed reading has to clear the account, whatever the error was.
            EXPECT_EQ(state_.account, std::nullopt);
        }
        if (!row.written.empty()) {
            EXPECT_EQ(written, row.written);
        }
        // A timeout error is right only if the limit has really passed; one that came after 50 ms
        // of 300 ms would match the expected text and still be wrong.
        if (row.limit < 1s) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, row.limit);
        }
    }
}

// Processes the app-server starts end with the reading: one left holding its output when it
// exits does not keep the reading waiting for the time limit, and one in a session of its own
// does not survive it either.
TEST_F(CodexExchangeTest, NothingTheAppServerStartedOutlivesTheReading) {
    // Separate from the directory that run creates, which is deleted before run returns, while the
    // pid file is read afterwards.
    test::TempDir dir;
    const std::string pid_file = (dir.path() / "lingering.pid").string();
    // Here error is optional and not a list: each of these endings has a single valid outcome.
    struct Case {
        const char* name;
        std::vector<json> steps;
        std::optional<ProviderError> error;  // none: a snapshot
        std::chrono::milliseconds limit;
    };
    // "spawn" leaves a child in the app-server's session and "escape" one in a session of its own,
    // so ending the app-server's own session would not be enough for the second kind. The cases
    // cover the ways a reading can finish: an exit, a full answer and a timeout.
    const Case cases[] = {
        {"exits while a child holds its output",
         concat({handshake(), {{{"spawn", pid_file}}, {{"exit", 0}}}}), kExited,
         kCodexExchangeLimit},
        {"exits while a daemon of its own session holds its output",
         concat({handshake(), {{{"escape", pid_file}}, {{"exit", 0}}}}), kExited,
         kCodexExchangeLimit},
        {"answers after starting a daemon", concat({{{{"escape", pid_file}}}, whole_exchange()}),
         std::nullopt, kCodexExchangeLimit},
        {"hangs after starting a daemon",
         concat({handshake(), {{{"escape", pid_file}}, {{"hang", true}}}}), kTimedOut, 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the pid of the previous case. Otherwise a case whose child never started would
        // check a process that is long gone and pass.
        std::filesystem::remove(pid_file);
        const auto start = std::chrono::steady_clock::now();
        const auto result = run(c.steps, c.limit, nullptr);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result.ok());
        }
        // These cases must end when the app-server exits or answers. A reader that waited for the
        // output to close, which the child still holds open, would run on towards the limit. The
        // 300 ms case is left out because it is meant to time out.
        if (c.limit == kCodexExchangeLimit) {
            EXPECT_LT(elapsed, 2s);
        }
        const std::string pid = test::read_file(pid_file);
        // With an empty pid the path below would be /proc/ itself, which exists, and the failure
        // would point at the wrong cause.
        ASSERT_FALSE(pid.empty());
        // A process that has ended but has not been reaped still has its /proc entry, so this
        // demands both the end of the child and its reaping.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << pid;
    }
}

// Follows the fixtures into the fields of the snapshot, where the scenario rows check little more
// than success.
TEST_F(CodexExchangeTest, WholeExchangeSnapshot) {
    const auto result = run(whole_exchange(), 20s, nullptr);
    ASSERT_TRUE(result.ok());
    const UsageSnapshot& s = *result;
    EXPECT_EQ(s.status, UsageStatus::ok);
    EXPECT_EQ(s.message, std::nullopt);
    // From the limits answer; the account answer says "plus", so the plan reported with the limits
    // takes precedence.
    EXPECT_EQ(s.plan, "pro");
    EXPECT_EQ(s.fetched_at, clock_.now_utc());
    // Both are dereferenced below, hence ASSERT.
    ASSERT_TRUE(s.session && s.weekly);
    EXPECT_EQ(s.session->pct, 12.5);
    EXPECT_EQ(s.session->window_minutes, 300);
    EXPECT_EQ(s.session->resets_at, from_unix_seconds(4102444800));
    EXPECT_TRUE(s.session->active);
    EXPECT_EQ(s.weekly->pct, 40);
    EXPECT_EQ(s.weekly->resets_at, std::nullopt);
    ASSERT_TRUE(s.account.has_value());
    EXPECT_EQ(s.account->label, "u\u2026@example.com");
    // acct-0123456789 is shortened to its last six characters, 456789.
    EXPECT_EQ(s.account->workspace, "Usage account · 456789");
    EXPECT_EQ(s.account->source, "Codex connection");
    EXPECT_TRUE(s.account->scope_verified);
    // The key is built from the full e-mail and the full account id, not from the shortened forms
    // shown above, so two accounts with the same label still get different keys.
    EXPECT_EQ(s.account->key, account_key("codex", "user@example.com", "acct-0123456789"));
}

TEST_F(CodexExchangeTest, AppServerRunsInTheTemporaryDirectoryWithOneArgument) {
    test::TempDir dir;
    test::FakeCodexScenario scenario(dir.path(), whole_exchange());
    const auto env = test::env_table(
        {{"VANTOR_CODEX_BIN", test::fake_codex_path().string()}, {"TMPDIR", dir.path()}});
    // Leaves out the limit, so this also goes through the default one.
    ASSERT_TRUE(read_codex_usage(state_, env, clock_).ok());
    const auto info = scenario.start_info();
    // Executable, working directory and one argument: a size of 3 also proves that no further
    // argument was passed.
    ASSERT_EQ(info.size(), 3u);
    // Both sides are resolved paths, so a temporary directory that is reached through a symlink
    // does not cause a false mismatch.
    EXPECT_EQ(info[0], std::filesystem::canonical(test::fake_codex_path()).string());
    EXPECT_EQ(info[1], std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(info[2], "app-server");
}

// A TMPDIR that names no usable folder used to make every start fail, so a working Codex showed
// "Could not start Codex": the app-server then starts in the system's temporary folder.
TEST_F(CodexExchangeTest, AnUnusableTmpdirStartsTheAppServerInTheSystemTemporaryFolder) {
    test::TempDir dir;
    test::write_file(dir / "a-file", "x");
    // The optional keeps apart two cases that are easy to merge: TMPDIR set to the empty string
    // and TMPDIR not set at all.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a missing folder", (dir / "gone" / "tmp").string()},
        {"a regular file", (dir / "a-file").string()},
        {"empty", std::string()},
        {"unset", std::nullopt},
    };
    for (const auto& [name, tmpdir] : cases) {
        SCOPED_TRACE(name);
        // A new scenario for each case, so start_info describes this start and the script begins
        // again from its first step.
        test::FakeCodexScenario scenario(dir.path(), whole_exchange());
        std::map<std::string, std::string> vars{
            {"VANTOR_CODEX_BIN", test::fake_codex_path().string()}};
        if (tmpdir) {
            vars["TMPDIR"] = *tmpdir;
        }
        auto result = read_codex_usage(state_, test::env_table(vars), clock_);
        ASSERT_TRUE(result.ok()) << result.error().text;
        EXPECT_EQ(result->session->pct, 12.5);
        const auto info = scenario.start_info();
        ASSERT_EQ(info.size(), 3u);
        // P_tmpdir is the C library's name for the default temporary directory, so the expected
        // folder follows the platform and is not written out here.
        EXPECT_EQ(info[1], std::filesystem::canonical(P_tmpdir).string());
        EXPECT_EQ(test::child_pids(), std::vector<pid_t>{});
    }
}

// vantor-probe codex: one real reading through the search, the app-server and the refresh task.
TEST_F(CodexExchangeTest, ProbeReadsCodexThroughTheWholeRoad) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    test::FakeCodexScenario scenario(dir.path(), whole_exchange());
    // Runs the probe as a process with its own small environment. VANTOR_CODEX_BIN names the fake,
    // so a Codex installed on the machine is not picked up.
    const RunResult run = test::run_probe(dir.path(), {"codex"},
                                          {{"TMPDIR", dir.path().string()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"VANTOR_CODEX_BIN", test::fake_codex_path().string()}});
    ASSERT_EQ(run.outcome, RunResult::Outcome::exited);
    EXPECT_EQ(run.status.code, 0) << run.err;
    // The probe must send the same bytes as a reading made inside the test process.
    EXPECT_EQ(scenario.received(), kInit + kInitialized + attempt_bytes(0));

    // Only the first line holds the usage object. Without a newline find returns npos and substr
    // keeps the whole output.
    const std::string first_line = run.out.substr(0, run.out.find('\n'));
    // The last argument turns exceptions off: bad text gives a discarded value, which fails the
    // is_object check below and prints the output.
    const json usage = json::parse(first_line, nullptr, false);
    ASSERT_TRUE(usage.is_object()) << run.out;
    EXPECT_EQ(usage["provider"], "codex");
    EXPECT_EQ(usage["status"], "ok");
    EXPECT_EQ(usage["session"]["pct"], 12.5);
    EXPECT_EQ(usage["session"]["window_minutes"], 300);
    EXPECT_EQ(usage["weekly"]["pct"], 40);
    EXPECT_EQ(usage["account"]["label"], "u\u2026@example.com");
    EXPECT_EQ(usage["plan"], "pro");
    // The full e-mail must not appear anywhere in the printed line, not just be absent from the
    // label.
    EXPECT_EQ(first_line.find("user@example.com"), std::string::npos);

    // The verified account got its history file.
    bool history = false;
    for (const auto& e : fs::recursive_directory_iterator(dir / "data")) {
        history = history || e.path().filename().string().starts_with("history-codex-");
    }
    EXPECT_TRUE(history);
}

// An error member as the app-server words a failed rate-limits fetch.
json app_server_failure(const std::string& status, const std::string& body) {
    // Such a message has three parts that could be matched: the request's name, which contains
    // "rate limits", the HTTP status and the quoted body. The cases vary the last two to show that
    // the status wins.
    return {{"message",
             "failed to fetch codex rate limits: GET "
             "https://chatgpt.com/backend-api/wham/usage failed: " +
                 status + "; content-type=application/json; body=" + body}};
}

// An integer code of -32601 decides before the message is looked at, so "429 unauthorized" beside
// it changes nothing, while -32601.0 and "-32601" do not count as that code. The message is then
// matched without regard to case but otherwise literally: "rate-limit" and "token  expired" with
// two spaces match nothing. A member that is not an object, or whose message is not a string,
// falls back to the general fetch error.
TEST(CodexErrorTest, ErrorMembers) {
    const ProviderError unsupported =
        err(Kind::SetupRequired,
            "This Codex version does not support usage queries. Update Codex, then refresh.");
    const ProviderError fetch_failed = err(
        Kind::Network, "Codex could not fetch plan limits. Check Codex sign-in and connectivity.");
    const ProviderError rejected = err(Kind::TokenRejected);
    const ProviderError limited = ProviderError::rate_limited(std::nullopt);
    // In the last rows the request's own name must not count as a rate limit, yet the words after
    // it must: "failed to fetch codex rate limits: rate limit exceeded" is limited because of its
    // second half.
    const std::pair<json, ProviderError> cases[] = {
        {{{"code", -32601}, {"message", "429 unauthorized"}}, unsupported},
        {{{"code", -32601.0}}, fetch_failed},
        {{{"code", "-32601"}}, fetch_failed},
        {{{"message", "HTTP 401"}}, rejected},
        {{{"message", "status 403 Forbidden"}}, rejected},
        {{{"message", "UNAUTHORIZED"}}, rejected},
        {{{"message", "Token Expired, log in"}}, rejected},
        {{{"message", "HTTP 429"}}, limited},
        {{{"message", "RATE LIMIT reached"}}, limited},
        {{{"message", "rate-limit"}}, fetch_failed},
        {{{"message", "token  expired"}}, fetch_failed},
        {{{"message", 401}}, fetch_failed},
        {json("401"), fetch_failed},
        {json(), fetch_failed},
        // The app-server's own wording of a failed usage fetch: the HTTP status decides, not the
        // name of the request ("rate limits") nor what the body says.
        {app_server_failure("500 Internal Server Error", R"({"error": "internal"})"), fetch_failed},
        {app_server_failure("503 Service Unavailable", R"({"error": "unavailable"})"),
         fetch_failed},
        {app_server_failure("404 Not Found", R"({"detail": "Not Found"})"), fetch_failed},
        {app_server_failure("502 Bad Gateway", R"({"error": "unauthorized upstream 429"})"),
         fetch_failed},
        {app_server_failure("429 Too Many Requests",
                            R"({"error": {"type": "usage_limit_reached"}})"),
         limited},
        {app_server_failure("401 Unauthorized",
                            R"({"error": {"message": "Provided authentication token is expired.", )"
                            R"("code": "token_expired"}})"),
         rejected},
        {app_server_failure("403 Forbidden", "{}"), rejected},
        // Without a status the words still count, except the request's own name.
        {{{"message",
           "failed to fetch codex rate limits: GET "
           "https://chatgpt.com/backend-api/wham/usage failed: error sending request"}},
         fetch_failed},
        {{{"message", "failed to fetch codex rate limits: rate limit exceeded"}}, limited},
        {{{"message", "failed to fetch codex rate limits: you are rate limited"}}, limited},
        {{{"message", "failed to read rate limits: token expired"}}, rejected},
    };
    for (const auto& [member, expected] : cases) {
        SCOPED_TRACE(member.dump());
        EXPECT_EQ(codex_error(member), expected);
    }
}

TEST(CodexJsonDepthTest, CountsOnlyStructureOutsideStrings) {
    // The object is the only level here. The brackets are inside strings, and the escaped quote in
    // the second one does not end it, so the four brackets after it do not count either.
    EXPECT_FALSE(json_nesting_exceeds(R"({"a":"[[[[{{{{","b":"\"[[[["})", 1));
    EXPECT_TRUE(json_nesting_exceeds(R"({"a":[1]})", 1));
    // Four brackets open, but the depth falls back to 0 in the middle and peaks at 2. The limit
    // itself is still allowed.
    EXPECT_FALSE(json_nesting_exceeds("[[]][[]]", 2));
    // The third bracket reaches depth 3, one above the limit.
    EXPECT_TRUE(json_nesting_exceeds("[[[]]]", 2));
}

}  // namespace
}  // namespace vantor
