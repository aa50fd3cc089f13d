#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>

#include "engine/providers/claude/credentials.h"
#include "engine/providers/claude/provider.h"
#include "support/children.h"
#include "support/scripts.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const UtcTime kNow = *parse_rfc3339("2026-01-10T12:00:00Z");
const int64_t kNowMs = unix_millis(kNow);

std::string cred_json(std::string_view token, int64_t expires_at,
                      std::string_view extra = R"(,"subscriptionType":"max")") {
    return R"({"claudeAiOauth":{"accessToken":")" + std::string(token) + R"(","expiresAt":)" +
           std::to_string(expires_at) + std::string(extra) + "}}";
}

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

TEST(ClaudeCredFile, DocumentFormats) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<ClaudeCredential> expected;
    };
    auto cred = [](std::string token, int64_t exp, std::optional<std::string> plan) {
        return ClaudeCredential{std::move(token), std::move(plan), std::nullopt, exp};
    };
    const Row rows[] = {
        {"object form", cred_json("tok", 1700000000000), cred("tok", 1700000000000, "max")},
        {"plan null", cred_json("tok", 5, R"(,"subscriptionType":null)"), cred("tok", 5, {})},
        {"plan missing", cred_json("tok", 5, ""), cred("tok", 5, {})},
        {"token kept exactly", cred_json(" tok ", 5, ""), cred(" tok ", 5, {})},
        {"negative expiry", cred_json("tok", -5, ""), cred("tok", -5, {})},
        {"largest expiry", cred_json("tok", INT64_MAX, ""), cred("tok", INT64_MAX, {})},
        {"other members ignored, duplicates inside them too",
         R"({"x":{"a":1,"a":2},"claudeAiOauth":{"accessToken":"t","expiresAt":1,"scopes":["a"]},"y":null})",
         cred("t", 1, {})},
        {"trailing whitespace", cred_json("tok", 5, "") + " \n\t", cred("tok", 5, {})},
        {"file as array", R"([{"accessToken":"t","expiresAt":2,"subscriptionType":"pro"}])",
         cred("t", 2, "pro")},
        {"block as array", R"({"claudeAiOauth":["t",2,"pro"]})", cred("t", 2, "pro")},
        {"both as arrays", R"([["t",2,null]])", cred("t", 2, {})},

        {"no block", R"({"other":1})", std::nullopt},
        {"null block", R"({"claudeAiOauth":null})", std::nullopt},
        {"array with null", "[null]", std::nullopt},
        {"exponent expiry", R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1.7e12}})",
         std::nullopt},
        {"expiry with fraction",
         R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1700000000000.0}})", std::nullopt},
        {"expiry beyond 64 bits",
         R"({"claudeAiOauth":{"accessToken":"t","expiresAt":9223372036854775808}})", std::nullopt},
        {"expiry as text", R"({"claudeAiOauth":{"accessToken":"t","expiresAt":"5"}})",
         std::nullopt},
        {"expiry missing", R"({"claudeAiOauth":{"accessToken":"t"}})", std::nullopt},
        {"token missing", R"({"claudeAiOauth":{"expiresAt":5}})", std::nullopt},
        {"token a number", R"({"claudeAiOauth":{"accessToken":5,"expiresAt":5}})", std::nullopt},
        {"plan a number",
         R"({"claudeAiOauth":{"accessToken":"t","expiresAt":5,"subscriptionType":1}})",
         std::nullopt},
        {"block a string", R"({"claudeAiOauth":"t"})", std::nullopt},
        {"duplicate token",
         R"({"claudeAiOauth":{"accessToken":"a","accessToken":"b","expiresAt":5}})", std::nullopt},
        {"duplicate block", cred_json("a", 5).insert(1, R"("claudeAiOauth":null,)"), std::nullopt},
        {"duplicate ignored member",
         R"({"x":1,"x":2,"claudeAiOauth":{"accessToken":"t","expiresAt":5}})", std::nullopt},
        {"trailing text", cred_json("tok", 5) + " x", std::nullopt},
        {"two documents", cred_json("tok", 5) + cred_json("tok", 5), std::nullopt},
        {"empty token", cred_json("", 5), std::nullopt},
        {"blank token", cred_json(" \\t\\n ", 5), std::nullopt},
        {"ideographic space token", cred_json("\u3000", 5), std::nullopt},
        {"short block array", R"({"claudeAiOauth":["t",5]})", std::nullopt},
        {"long block array", R"({"claudeAiOauth":["t",5,null,1]})", std::nullopt},
        {"long file array", R"([null,null])", std::nullopt},
        {"empty file array", "[]", std::nullopt},
        {"top-level text", R"("t")", std::nullopt},
        {"not UTF-8", cred_json("t\xff", 5), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parse_cred_file(row.text), row.expected) << row.name << ": " << row.text;
    }
}

TEST(ClaudeCredFile, FilesAreSkippedSilentlyForAnyFault) {
    test::TempDir dir;
    const auto good = test::write_file(dir / "good.json", cred_json("tok", 9));
    const auto blank = test::write_file(dir / "blank.json", cred_json("   ", 9));
    const auto big =
        test::write_file(dir / "big.json", cred_json("tok", 9) + std::string(65537, ' '));
    const auto bad_utf8 = test::write_file(dir / "utf8.json", cred_json("t\xc3", 9));
    fs::create_directories(dir / "a-directory");

    const auto read = read_credential_file(good);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->source_path, good);
    EXPECT_EQ(read->access_token, "tok");
    for (const fs::path& p :
         {blank, big, bad_utf8, dir / "a-directory", dir / "missing.json", fs::path()}) {
        EXPECT_FALSE(read_credential_file(p)) << p;
    }
    // A pipe, a directory or a device in the file's place is refused at once, never opened
    // blocking (a pipe with no writer used to hold the reading for ever).
    for (test::SpecialFile kind : test::kSpecialFiles) {
        const fs::path p = dir / (std::string(test::special_file_name(kind)) + ".json");
        test::place_special_file(p, kind);
        test::HangGuard guard("reading credentials from a " +
                              std::string(test::special_file_name(kind)));
        EXPECT_FALSE(read_credential_file(p)) << p;
    }
}

TEST(ClaudeCredFile, PathList) {
    using Env = std::map<std::string, std::string>;
    struct Row {
        const char* name;
        Env env;
        std::vector<std::string> paths;
    };
    const Row rows[] = {
        {"nothing set", {}, {}},
        {"home", {{"HOME", "/h"}}, {"/h/.claude/.credentials.json"}},
        {"home with slash", {{"HOME", "/h/"}}, {"/h/.claude/.credentials.json"}},
        {"profile before home",
         {{"HOME", "/h"}, {"USERPROFILE", "/u"}},
         {"/u/.claude/.credentials.json"}},
        {"empty profile still wins",
         {{"HOME", "/h"}, {"USERPROFILE", ""}},
         {".claude/.credentials.json"}},
        {"config dir", {{"CLAUDE_CONFIG_DIR", "/c"}}, {"/c/.credentials.json"}},
        {"config dir with slash", {{"CLAUDE_CONFIG_DIR", "/c/"}}, {"/c/.credentials.json"}},
        {"empty config dir", {{"CLAUDE_CONFIG_DIR", ""}}, {".credentials.json"}},
        {"list with an empty middle entry", {{"VANTOR_CREDENTIALS", "/a::/b"}}, {"/a", "", "/b"}},
        {"empty list", {{"VANTOR_CREDENTIALS", ""}}, {""}},
        {"list keeps raw bytes", {{"VANTOR_CREDENTIALS", "/x\xff:/y"}}, {"/x\xff", "/y"}},
        {"all in order",
         {{"VANTOR_CREDENTIALS", "/a:/b"}, {"CLAUDE_CONFIG_DIR", "/c"}, {"HOME", "/h"}},
         {"/a", "/b", "/c/.credentials.json", "/h/.claude/.credentials.json"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> got;
        for (const auto& p : credential_paths(env_of(row.env))) {
            got.push_back(p.string());
        }
        EXPECT_EQ(got, row.paths) << row.name;
    }
}

TEST(ClaudeCredFile, KeychainServiceName) {
    EXPECT_EQ(keychain_service_name(env_of({})), "Claude Code-credentials");
    EXPECT_EQ(keychain_service_name(env_of({{"VANTOR_KEYCHAIN_SERVICE", "mine"}})), "mine");
    EXPECT_EQ(keychain_service_name(env_of({{"VANTOR_KEYCHAIN_SERVICE", ""}})), "");
    EXPECT_EQ(keychain_service_name(env_of({{"VANTOR_KEYCHAIN_SERVICE", "m\xff"}})),
              "Claude Code-credentials");
}

TEST(ClaudeCredFile, RejectedTokensCompareExactly) {
    RejectedTokens rejected;
    rejected.add("tok");
    EXPECT_TRUE(rejected.contains("tok"));
    EXPECT_FALSE(rejected.contains("tok "));
    EXPECT_FALSE(rejected.contains("Tok"));
    EXPECT_EQ(rejected.size(), 1u);
}

// A stand-in Keychain tool and credentials files, run through the whole credential phase.
class ClaudeCredentialPhase : public test::NoChildLeftTest {
  protected:
    enum class Tool {
        found,
        not_found,
        denied,
        signal,
        hang,
        invalid,
        blank,
        not_utf8,
        huge,
        missing,
        not_executable
    };

    void SetUp() override {
        clock.set_utc(kNow);
        context.clock = &clock;
        context.keychain_timeout = 300ms;
    }

    void use_tool(Tool tool, std::string item = "") {
        const fs::path script = dir / "security";
        const std::string record = "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n";
        const std::string item_path = (dir / "item").string();
        switch (tool) {
            case Tool::found:
                test::write_file(item_path, item + "\n");
                test::write_script(script, record + "cat '" + item_path + "'");
                break;
            case Tool::not_found:
                test::write_script(script, record + "echo 'item not found' >&2; exit 44");
                break;
            case Tool::denied:
                test::write_script(script, record + "echo denied >&2; exit 51");
                break;
            case Tool::signal:
                test::write_script(script, record + "kill -9 $$");
                break;
            case Tool::hang:
                test::write_script(
                    script, record + "echo $$ > '" + (dir / "pid").string() + "'; exec sleep 30");
                break;
            case Tool::invalid:
                test::write_script(script, record + "echo 'password: hunter2'");
                break;
            case Tool::blank:
                test::write_script(
                    script, record + "printf '%s' '" + cred_json("  ", kNowMs + 3600000) + "'");
                break;
            case Tool::not_utf8:
                test::write_script(script, record + "printf '\\377\\376'");
                break;
            case Tool::huge:
                test::write_script(script, record + "head -c 70000 /dev/zero");
                break;
            case Tool::missing:
                context.keychain_tool = dir / "no-such-tool";
                return;
            case Tool::not_executable:
                fs::create_directories(dir / "a-directory");
                context.keychain_tool = dir / "a-directory";
                return;
        }
        context.keychain_tool = script;
    }

    fs::path file(std::string name, std::string content) {
        return test::write_file(dir / name, content);
    }

    void use_files(const std::vector<fs::path>& paths) {
        std::string list;
        for (const auto& p : paths) {
            list += (list.empty() ? "" : ":") + p.string();
        }
        context.env = env_of({{"VANTOR_CREDENTIALS", list}});
    }

    Result<ClaudeCredential, ProviderError> run() {
        return claude_credential_phase(state, context);
    }

    test::TempDir dir;
    FakeClock clock;
    ClaudeContext context;
    ClaudeProviderState state;
};

const ProviderError kTimedOut = ProviderError::setup_required(
    "Claude Keychain access timed out. Allow access in Keychain Access, then refresh.");
const ProviderError kDenied = ProviderError::setup_required(
    "Claude Keychain access was denied or the Keychain is locked. Allow access in Keychain "
    "Access, then refresh.");
const ProviderError kCouldNotRead =
    ProviderError::setup_required("Could not read the Claude login from Keychain.");
const ProviderError kUnsupported = ProviderError::unexpected(
    "Claude Keychain login has an unsupported format. Run `claude` and log in again.");
const ProviderError kNotUtf8 = ProviderError::unexpected("Claude Keychain data is not UTF-8.");
const ProviderError kNoCredentials = ProviderError::of(ProviderErrorKind::NoCredentials);
const ProviderError kExpired = ProviderError::of(ProviderErrorKind::TokenExpired);

TEST_F(ClaudeCredentialPhase, OutcomeMatrix) {
    const int64_t hour = kNowMs + 3600000;
    const std::string keychain_item =
        cred_json("keychain-token", hour, R"(,"subscriptionType":"pro")");
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, int64_t>> files;  // token, expiry
        Tool tool;
        std::string item;
        // The chosen token ("keychain-token" or a file's), or the error.
        std::optional<std::string> token;
        std::optional<ProviderError> error;
    };
    const Row rows[] = {
        {"file and no item", {{"file-token", hour}}, Tool::not_found, "", "file-token", {}},
        {"no file and no item", {}, Tool::not_found, "", {}, kNoCredentials},
        {"no file, item found", {}, Tool::found, keychain_item, "keychain-token", {}},
        {"later keychain item wins",
         {{"file-token", hour - 1}},
         Tool::found,
         keychain_item,
         "keychain-token",
         {}},
        {"equal expiry: the file wins",
         {{"file-token", hour}},
         Tool::found,
         keychain_item,
         "file-token",
         {}},
        {"equal expiry: the earlier file wins",
         {{"first", hour}, {"second", hour}},
         Tool::not_found,
         "",
         "first",
         {}},
        {"latest file wins",
         {{"first", hour}, {"second", hour + 1}},
         Tool::not_found,
         "",
         "second",
         {}},
        {"expiring in 59 s", {{"file-token", kNowMs + 59000}}, Tool::not_found, "", {}, kExpired},
        {"expiring in exactly 60 s",
         {{"file-token", kNowMs + 60000}},
         Tool::not_found,
         "",
         {},
         kExpired},
        {"expiring in 60.001 s",
         {{"file-token", kNowMs + 60001}},
         Tool::not_found,
         "",
         "file-token",
         {}},
        {"expired file and expired item",
         {{"file-token", kNowMs}},
         Tool::found,
         cred_json("keychain-token", kNowMs - 1),
         {},
         kExpired},
        {"denied beside a valid file", {{"file-token", hour}}, Tool::denied, "", "file-token", {}},
        {"denied alone", {}, Tool::denied, "", {}, kDenied},
        {"ended by a signal", {}, Tool::signal, "", {}, kDenied},
        {"hang beside an expired file",
         {{"file-token", kNowMs - 1}},
         Tool::hang,
         "",
         {},
         kTimedOut},
        {"hang beside a valid file", {{"file-token", hour}}, Tool::hang, "", "file-token", {}},
        {"invalid output", {}, Tool::invalid, "", {}, kUnsupported},
        {"blank token in the item", {}, Tool::blank, "", {}, kUnsupported},
        {"output not UTF-8", {}, Tool::not_utf8, "", {}, kNotUtf8},
        {"output past the cap", {}, Tool::huge, "", {}, kCouldNotRead},
        {"tool missing counts as no item", {}, Tool::missing, "", {}, kNoCredentials},
        {"tool that cannot start", {}, Tool::not_executable, "", {}, kCouldNotRead},
        {"invalid item beside a valid file",
         {{"file-token", hour}},
         Tool::invalid,
         "",
         "file-token",
         {}},
    };
    for (const auto& row : rows) {
        std::vector<fs::path> paths;
        for (size_t i = 0; i < row.files.size(); ++i) {
            paths.push_back(file("cred" + std::to_string(i) + ".json",
                                 cred_json(row.files[i].first, row.files[i].second)));
        }
        paths.push_back(dir / "missing.json");
        use_files(paths);
        use_tool(row.tool, row.item);
        state.current = ClaudeCredential{"stale", {}, {}, 0};

        auto result = run();
        if (row.token) {
            ASSERT_TRUE(result) << row.name << ": " << result.error().text;
            EXPECT_EQ(result->access_token, *row.token) << row.name;
            EXPECT_EQ(state.current, *result) << row.name;
            const bool from_keychain = *row.token == "keychain-token";
            EXPECT_EQ(result->source_path.has_value(), !from_keychain) << row.name;
            EXPECT_EQ(result->subscription_type, from_keychain ? "pro" : "max") << row.name;
        } else {
            ASSERT_FALSE(result) << row.name;
            EXPECT_EQ(result.error(), *row.error) << row.name;
            EXPECT_FALSE(state.current) << row.name;
        }
        if (row.tool == Tool::hang) {
            const pid_t pid = std::stoi(test::read_file(dir / "pid"));
            EXPECT_TRUE(test::process_ended(pid)) << row.name;
        }
        for (const auto& p : paths) {
            fs::remove(p);
        }
    }
}

TEST_F(ClaudeCredentialPhase, KeychainToolGetsItsArguments) {
    use_tool(Tool::not_found);
    context.env = env_of({{"VANTOR_KEYCHAIN_SERVICE", "My Service"}});
    EXPECT_FALSE(run());
    EXPECT_EQ(test::read_file(dir / "args"), "find-generic-password\n-s\nMy Service\n-w\n");

    context.env = env_of({});
    EXPECT_FALSE(run());
    EXPECT_EQ(test::read_file(dir / "args"),
              "find-generic-password\n-s\nClaude Code-credentials\n-w\n");
}

TEST_F(ClaudeCredentialPhase, HangEndsAtTheLimit) {
    use_tool(Tool::hang);
    const auto start = std::chrono::steady_clock::now();
    auto result = run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kTimedOut);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);
}

TEST_F(ClaudeCredentialPhase, BlankFileTokenIsSkippedButTheSameKeychainItemIsReported) {
    const std::string doc = cred_json(" ", kNowMs + 3600000);
    use_files({file("blank.json", doc)});
    use_tool(Tool::not_found);
    EXPECT_EQ(run().error(), kNoCredentials);
    use_files({});
    use_tool(Tool::found, doc);
    EXPECT_EQ(run().error(), kUnsupported);
}

TEST_F(ClaudeCredentialPhase, RejectedTokenEndsTheSelection) {
    const int64_t hour = kNowMs + 3600000;
    use_files({file("a.json", cred_json("rejected", hour + 5)),
               file("b.json", cred_json("other", hour))});
    use_tool(Tool::not_found);
    state.rejected_tokens.add("rejected");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ProviderError::of(ProviderErrorKind::TokenRejected));
    EXPECT_FALSE(state.current);
}

TEST(ClaudeSelection, ClockBefore1970UsesTheMargin) {
    ClaudeProviderState state;
    const UtcTime before = *parse_rfc3339("1969-12-31T00:00:00Z");
    std::vector<ClaudeCredential> candidates{{"a", {}, {}, 60000}, {"b", {}, {}, 60001}};
    auto result = select_credential(state, candidates, std::nullopt, before);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->access_token, "b");
    candidates.pop_back();
    EXPECT_EQ(select_credential(state, candidates, kDenied, before).error(), kDenied);
}

}  // namespace
}  // namespace vantor
