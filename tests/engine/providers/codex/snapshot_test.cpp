/*
 * Checks how two plain JSON values, a Codex account result and a limits result, become a usage
 * snapshot or a setup-required error. Tables of rows run through codex_snapshot for the snapshot
 * as a whole and for the account details, while a single window and a single reset credit also go
 * straight to their own functions. Time enters as the fixed kNow, so whether a window is still
 * active does not depend on the machine's clock. Many rows hold a member of the wrong JSON type
 * and pin down what is then dropped, what it falls back to, and when nothing usable remains.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "engine/account.h"
#include "engine/providers/codex/provider.h"

namespace vantor {
namespace {

using json = nlohmann::json;
using Kind = ProviderErrorKind;

// from_unix_seconds gives an optional, so the dereference relies on this value being in its range.
const UtcTime kNow = *from_unix_seconds(1'767'225'600);  // 2026-01-01T00:00:00Z
constexpr int64_t kFuture = 1'767'243'600;               // five hours later
// Ten minutes before kNow (1'767'225'600 - 1'767'225'000 = 600 seconds), so a window that resets
// here is already over.
constexpr int64_t kPast = 1'767'225'000;

// The "plus" plan is the fallback that rows expect when the limits carry no usable plan of their
// own.
const json kAccount = {
    {"account", {{"type", "chatgpt"}, {"email", "user@example.com"}, {"planType", "plus"}}}};
// A complete, still running window: 300 minutes is the same five hours that lie between kNow and
// kFuture.
const json kWindow = {{"usedPercent", 30}, {"resetsAt", kFuture}, {"windowDurationMins", 300}};

// Compared in full as the text of the error. The two strings after it are different in kind: they
// are messages on a snapshot that succeeded.
const char* kNoPlanLimits =
    "Codex has not returned plan limits for this account. Check your ChatGPT login in Codex.";
const char* kModelLimitsOnly = "Codex returned model-specific limits only; see the limits below.";
// Reset credits without any window are enough for a snapshot, even when the count is 0. A count of
// -1 or 1.0 does not qualify, the second because JSON stores it as a floating-point number, and
// with no windows either the outcome is the kNoPlanLimits error.
const char* kCreditsOnly =
    "Codex has not returned usage limits; earned reset details are shown below.";

// Keeps the snapshot's order, so comparing the result checks the number and the order of the extra
// meters, but not their percentages.
std::vector<std::string> extra_labels(const UsageSnapshot& s) {
    std::vector<std::string> labels;
    for (const auto& m : s.extra_meters) {
        labels.push_back(m.label);
    }
    return labels;
}

// Limits results and the shape of the snapshot they give.
TEST(CodexSnapshotTest, LimitsShapes) {
    // Fields are filled in order, so an error row can stop after `error`, while a success row has
    // to write `{}` there to reach the flags behind it.
    struct Row {
        const char* name;
        json account;
        json limits;
        std::optional<const char*> error;  // the SetupRequired text
        bool session = false;
        bool weekly = false;
        std::vector<std::string> extras = {};
        std::optional<std::string> plan = {};
        std::optional<std::string> message = {};
    };
    // With both windows present, one limit gives two extra meters: "short" from primary and "long"
    // from secondary.
    const json other_limits = {{"primary", kWindow}, {"secondary", kWindow}};
    // In the first row "Zulu" precedes "alpha" because byte 'Z' (0x5A) is below 'a' (0x61), and
    // "zeta" stays last although its label starts with G: ids are sorted, not labels. A limitName
    // of 7 is no string, so the id serves as the label. The "codex" limit fills session and weekly
    // instead of joining the extras. Once rateLimitsByLimitId is an object, rateLimits is ignored
    // even if "codex" is missing and rateLimits has good windows; an array in its place does let
    // rateLimits through.
    const Row rows[] = {
        {"the codex limit and further limits in byte order of their ids",
         kAccount,
         {{"rateLimitsByLimitId",
           {{"codex", {{"primary", kWindow}, {"secondary", kWindow}, {"planType", "pro"}}},
            {"zeta", {{"limitName", "GPT-5 mini"}, {"primary", kWindow}}},
            {"Zulu", {{"secondary", kWindow}, {"limitName", 7}}},
            {"alpha", other_limits}}},
          {"rateLimits", {{"primary", kWindow}}}},
         {},
         true,
         true,
         {"Zulu · long", "alpha · short", "alpha · long", "GPT-5 mini · short"},
         "pro",
         {}},
        {"no codex member: rateLimits is not consulted",
         kAccount,
         {{"rateLimitsByLimitId", {{"other", other_limits}}},
          {"rateLimits", {{"primary", kWindow}, {"planType", "team"}}}},
         {},
         false,
         false,
         {"other · short", "other · long"},
         "plus",
         kModelLimitsOnly},
        {"no codex member and no other usable limit",
         kAccount,
         {{"rateLimitsByLimitId", {{"other", {{"primary", {{"usedPercent", "7"}}}}}}},
          {"rateLimits", other_limits}},
         kNoPlanLimits},
        {"nothing at all", kAccount, json::object(), kNoPlanLimits},
        {"a result that is no object", kAccount, json::array(), kNoPlanLimits},
        {"rateLimits when the by-id member is no object",
         {{"account", {{"type", "chatgpt"}}}},
         {{"rateLimitsByLimitId", json::array()}, {"rateLimits", {{"secondary", kWindow}}}},
         {},
         false,
         true,
         {},
         {},
         {}},
        {"rateLimits null", kAccount, {{"rateLimits", nullptr}}, kNoPlanLimits},
        {"a limit that is no object gives the account's plan",
         kAccount,
         {{"rateLimits", 5}, {"rateLimitResetCredits", {{"availableCount", 1}}}},
         {},
         false,
         false,
         {},
         "plus",
         kCreditsOnly},
        {"reset credits alone",
         kAccount,
         {{"rateLimitResetCredits", {{"availableCount", 0}, {"credits", json::array()}}}},
         {},
         false,
         false,
         {},
         "plus",
         kCreditsOnly},
        {"a negative available count is no reset credits",
         kAccount,
         {{"rateLimitResetCredits", {{"availableCount", -1}, {"credits", json::array()}}}},
         kNoPlanLimits},
        {"a fractional available count is no reset credits",
         kAccount,
         {{"rateLimitResetCredits", {{"availableCount", 1.0}}}},
         kNoPlanLimits},
        {"a plan that is no string falls back to the account's",
         kAccount,
         {{"rateLimits", {{"primary", kWindow}, {"planType", 3}}}},
         {},
         true,
         false,
         {},
         "plus",
         {}},
        {"no plan anywhere",
         {{"account", {{"type", "chatgpt"}, {"planType", nullptr}}}},
         {{"rateLimits", {{"secondary", kWindow}}}},
         {},
         false,
         true,
         {},
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = codex_snapshot(row.account, row.limits, kNow);
        // An error row ends in this branch, since its flags, plan and message are only defaults
        // and mean nothing.
        if (row.error) {
            EXPECT_FALSE(result.ok());
            // EXPECT_FALSE records a failure and carries on, so error() needs its own guard
            // against a result that holds a snapshot.
            if (!result.ok()) {
                EXPECT_EQ(result.error(), ProviderError::setup_required(*row.error));
            }
            continue;
        }
        EXPECT_TRUE(result.ok());
        // Skipping the row, where an ASSERT would end the test, lets the remaining rows run and
        // keeps the dereferences below off a failed result.
        if (!result.ok()) {
            continue;
        }
        EXPECT_EQ(result->provider, "codex");
        EXPECT_EQ(result->status, UsageStatus::ok);
        EXPECT_EQ(result->fetched_at, kNow);
        // Only the presence of the two windows matters here; their contents are compared in
        // WindowMeters.
        EXPECT_EQ(result->session.has_value(), row.session);
        EXPECT_EQ(result->weekly.has_value(), row.weekly);
        EXPECT_EQ(extra_labels(*result), row.extras);
        EXPECT_EQ(result->plan, row.plan);
        EXPECT_EQ(result->message, row.message);
        // Holds even for rows whose account has just a type, with neither an e-mail nor an account
        // id.
        EXPECT_TRUE(result->account.has_value());
    }
}

// usedPercent alone decides whether there is a meter. The reset time and the duration are
// optional, and a bad value drops that one field while the rest of the meter stays.
TEST(CodexSnapshotTest, WindowMeters) {
    struct Row {
        json window;
        std::optional<Meter> meter;
    };
    // Passing `{}` for the reset or the minutes states that the field must be absent, not zero.
    const auto meter = [](double pct, std::optional<int64_t> reset, bool active,
                          std::optional<int64_t> minutes) {
        return Meter{pct, reset ? from_unix_seconds(*reset) : std::nullopt, active, minutes};
    };
    // Percentages are clamped to 0..100, so 150 gives 100 and -3 gives 0. A reset before kNow
    // makes the meter inactive, and -86400 is still a valid time, a day before the epoch. A reset
    // that is a float, a string or too far ahead is dropped, and the meter then counts as active.
    // Durations hold from 1 to 525600 minutes (365 * 1440); 0, 525601 and the float 300.0 give
    // none.
    const Row rows[] = {
        {{{"usedPercent", 12.5}, {"resetsAt", kFuture}, {"windowDurationMins", 300}},
         meter(12.5, kFuture, true, 300)},
        {{{"usedPercent", 150}}, meter(100, {}, true, {})},
        {{{"usedPercent", -3}}, meter(0, {}, true, {})},
        {{{"usedPercent", 40}, {"resetsAt", kPast}}, meter(40, kPast, false, {})},
        {{{"usedPercent", 40}, {"resetsAt", -86400}}, meter(40, -86400, false, {})},
        {{{"usedPercent", 40}, {"resetsAt", 1767243600.0}}, meter(40, {}, true, {})},
        {{{"usedPercent", 40}, {"resetsAt", "1767243600"}}, meter(40, {}, true, {})},
        {{{"usedPercent", 40}, {"resetsAt", 9'000'000'000'000'000'000ull}},
         meter(40, {}, true, {})},
        {{{"usedPercent", 40}, {"resetsAt", 99'999'999'999'999}}, meter(40, {}, true, {})},
        {{{"usedPercent", 1}, {"windowDurationMins", 0}}, meter(1, {}, true, {})},
        {{{"usedPercent", 1}, {"windowDurationMins", 1}}, meter(1, {}, true, 1)},
        {{{"usedPercent", 1}, {"windowDurationMins", 525600}}, meter(1, {}, true, 525600)},
        {{{"usedPercent", 1}, {"windowDurationMins", 525601}}, meter(1, {}, true, {})},
        {{{"usedPercent", 1}, {"windowDurationMins", 300.0}}, meter(1, {}, true, {})},
        {{{"usedPercent", 1}, {"windowDurationMins", -300}}, meter(1, {}, true, {})},
        {{{"usedPercent", "50"}}, {}},
        {{{"usedPercent", nullptr}}, {}},
        {{{"resetsAt", kFuture}}, {}},
        {json::array({50}), {}},
        {json(50), {}},
    };
    for (const Row& row : rows) {
        // These rows have no name, so the window's JSON text identifies the failing one.
        SCOPED_TRACE(row.window.dump());
        EXPECT_EQ(codex_window_meter(row.window, kNow), row.meter);
    }
}

TEST(CodexSnapshotTest, ResetCredits) {
    const json available = {{"status", "available"}, {"resetType", "codexRateLimits"}};
    // Starts from a credit that counts and overwrites or adds members, so a row shows just what
    // differs: a new "status" replaces "available", and a title is added.
    const auto with = [&](json extra) {
        json c = available;
        c.update(extra);
        return c;
    };
    std::string long_title;
    for (int i = 0; i < 300; ++i) {
        long_title += "\u00e9";  // two bytes each: the cap counts characters, not bytes
    }
    // 240 characters are 480 bytes here. A cap on bytes would keep only 120 of them and fail the
    // row.
    std::string capped_title;
    for (int i = 0; i < 240; ++i) {
        capped_title += "\u00e9";
    }
    struct Row {
        const char* name;
        json credit;
        std::optional<ResetCredit> expected;
    };
    // The last field of ResetCredit tells a known expiry from an unknown one. Null gives no time
    // but true, meaning it never expires; a missing, textual or fractional expiry gives no time
    // and false. A title made only of white space, U+3000 included, becomes no title, yet a title
    // with other text keeps its outer spaces. A credit needs both the available status and the
    // codexRateLimits type.
    const Row rows[] = {
        {"expiry and title", with({{"expiresAt", kFuture}, {"title", "Weekly reset"}}),
         ResetCredit{"Weekly reset", from_unix_seconds(kFuture), true}},
        {"expiry null: known not to expire", with({{"expiresAt", nullptr}}),
         ResetCredit{{}, {}, true}},
        {"no expiry member: unknown", available, ResetCredit{{}, {}, false}},
        {"expiry of another type: unknown", with({{"expiresAt", "soon"}}),
         ResetCredit{{}, {}, false}},
        {"fractional expiry: unknown", with({{"expiresAt", 1.5e9}}), ResetCredit{{}, {}, false}},
        {"blank title", with({{"title", " \t\u3000"}}), ResetCredit{{}, {}, false}},
        {"empty title", with({{"title", ""}}), ResetCredit{{}, {}, false}},
        {"title kept untrimmed", with({{"title", "  Reset  "}}),
         ResetCredit{"  Reset  ", {}, false}},
        {"title capped at 240 characters", with({{"title", long_title}}),
         ResetCredit{capped_title, {}, false}},
        {"used", with({{"status", "used"}}), {}},
        {"another reset type", with({{"resetType", "other"}}), {}},
        {"no status", {{"resetType", "codexRateLimits"}}, {}},
        {"not an object", json::array({available}), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(codex_reset_credit(row.credit), row.expected);
    }

    // The list keeps the first 100 credits that count; entries that give none do not count.
    json list = json::array();
    // Good and expired credits alternate, 300 entries in total. The hundredth good one is "credit
    // 99"; if expired entries used up the cap, the list would end at "credit 49" instead.
    for (int i = 0; i < 150; ++i) {
        list.push_back(with({{"title", "credit " + std::to_string(i)}}));
        list.push_back(with({{"status", "expired"}}));
    }
    // The account result is an empty object: reset credits alone still make a snapshot.
    const auto result = codex_snapshot(
        json::object(), {{"rateLimitResetCredits", {{"availableCount", 150}, {"credits", list}}}},
        kNow);
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->reset_credits && result->reset_credits->credits);
    // The count is taken as reported and is not cut to the 100 credits that are kept.
    EXPECT_EQ(result->reset_credits->available_count, 150u);
    ASSERT_EQ(result->reset_credits->credits->size(), 100u);
    EXPECT_EQ(result->reset_credits->credits->back().title, "credit 99");

    // A credits member that is no array leaves the count of 3 intact and the list absent, which is
    // distinct from an empty list.
    const auto not_listed = codex_snapshot(
        json::object(), {{"rateLimitResetCredits", {{"availableCount", 3}, {"credits", "x"}}}},
        kNow);
    ASSERT_TRUE(not_listed.ok());
    EXPECT_EQ(not_listed->reset_credits, (ResetCredits{3, std::nullopt}));
}

// The e-mail and the account id decide the key and the label.
TEST(CodexSnapshotTest, Accounts) {
    struct Row {
        const char* name;
        json email;  // null: no member
        json account_id;
        std::string label;
        std::optional<std::string> workspace;
        std::optional<std::string> key;
    };
    // The workspace text shows the last six characters, "456789", while the key is built from the
    // whole id.
    const std::string id = "acct-0123456789";
    // The label keeps the first character, not the first byte, then an ellipsis and the domain in
    // its original case; only the key is lowered, beyond ASCII too. An unusable e-mail costs the
    // label and the key but not the workspace. A missing, blank or non-string account id costs the
    // workspace and the key but not the label.
    const Row rows[] = {
        {"trimmed for the label, lowered for the key", " User@Example.com ", id,
         "U\u2026@Example.com", "Usage account · 456789",
         account_key("codex", "user@example.com", id)},
        {"Unicode lower case", "\u00c4RGER@B\u00dcRO.DE", id, "\u00c4\u2026@B\u00dcRO.DE",
         "Usage account · 456789", account_key("codex", "\u00e4rger@b\u00fcro.de", id)},
        {"a space inside",
         "us er@example.com",
         id,
         "Account unavailable",
         "Usage account · 456789",
         {}},
        {"a no-break space inside",
         "us\u00a0er@example.com",
         id,
         "Account unavailable",
         "Usage account · 456789",
         {}},
        {"nothing before the @",
         "@example.com",
         id,
         "Account unavailable",
         "Usage account · 456789",
         {}},
        {"nothing after the @", "user@", id, "Account unavailable", "Usage account · 456789", {}},
        {"two @", "a@b@example.com", id, "Account unavailable", "Usage account · 456789", {}},
        {"no @", "user.example.com", id, "Account unavailable", "Usage account · 456789", {}},
        {"not a string", 42, id, "Account unavailable", "Usage account · 456789", {}},
        {"no e-mail", nullptr, id, "Account unavailable", "Usage account · 456789", {}},
        {"no account id", "user@example.com", nullptr, "u\u2026@example.com", {}, {}},
        {"a blank account id", "user@example.com", "   ", "u\u2026@example.com", {}, {}},
        {"an account id that is no string",
         "user@example.com",
         12345,
         "u\u2026@example.com",
         {},
         {}},
        {"a short account id", "user@example.com", "abc", "u\u2026@example.com",
         "Usage account · abc", account_key("codex", "user@example.com", "abc")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json account = {{"type", "chatgpt"}};
        // A null in the row leaves the member out altogether; it is not passed on as a JSON null.
        if (!row.email.is_null()) {
            account["email"] = row.email;
        }
        // One good window makes the snapshot succeed, so the row's outcome depends on the account
        // details alone.
        json limits = {{"rateLimits", {{"primary", kWindow}}}};
        if (!row.account_id.is_null()) {
            // The account id belongs to the limits result, whereas the e-mail sits in the account
            // result.
            limits["accountId"] = row.account_id;
        }
        const auto result = codex_snapshot({{"account", account}}, limits, kNow);
        ASSERT_TRUE(result.ok());
        ASSERT_TRUE(result->account.has_value());
        const Account& a = *result->account;
        EXPECT_EQ(a.label, row.label);
        EXPECT_EQ(a.workspace, row.workspace);
        EXPECT_EQ(a.key, row.key);
        // The scope counts as verified exactly when there is a key, which takes both a usable
        // e-mail and an account id.
        EXPECT_EQ(a.scope_verified, row.key.has_value());
        EXPECT_EQ(a.source, "Codex connection");
    }
}

}  // namespace
}  // namespace vantor
