/*
 * Pins down the JSON text that usage snapshots turn into, mostly by comparing whole strings, so a
 * change in key order, null handling or number format shows up as a failure. Snapshots are built
 * by hand from an empty one or, for the minus zero case, by the two provider parsers, and then go
 * through the writer for a full snapshot, a single field or a list. The full writer appends to a
 * caller's buffer and reports failure by its return value, while the list writer returns an
 * optional string.
 */
#include "engine/snapshot_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/providers/claude/usage.h"
#include "engine/providers/codex/provider.h"

namespace vantor {
namespace {

// Dereferences the parse result unchecked, so the text has to be a valid RFC 3339 time; the tests
// pass literals.
UtcTime t(const char* text) {
    return *parse_rfc3339(text);
}

// The prefix is still there afterwards, which shows that the writer appends and does not clear the
// buffer. Absent values keep their keys as null, but absent extra meters are an empty array.
TEST(SnapshotJson, EmptySnapshot) {
    std::string out = "prefix:";
    ASSERT_TRUE(serialize_snapshot(empty_snapshot("claude"), out));
    EXPECT_EQ(out,
              "prefix:{\"provider\":\"claude\",\"status\":\"ok\",\"message\":null,\"account\":null,"
              "\"session\":null,\"weekly\":null,\"session_trend\":null,\"weekly_trend\":null,"
              "\"extra_meters\":[],\"spend\":null,\"reset_credits\":null,\"plan\":null,\"fetched_"
              "at\":null}");
}

TEST(SnapshotJson, FullSnapshot) {
    UsageSnapshot s = empty_snapshot("codex");
    s.status = UsageStatus::stale;
    // The quotes and the line break must come out escaped, while the accented letter and the arrow
    // stay as plain UTF-8.
    s.message = "Line \"one\"\n\u00e9\u2192";
    s.account =
        Account{"j\u2026@example.com", std::nullopt, "Codex connection", true, "secret-key"};
    // JSON has no NaN, so this percentage becomes null while the rest of the meter is kept. The
    // time keeps its fraction as .120, with the trailing zero: fractions here are written with no
    // digits or with three, six or nine.
    s.session = Meter{NAN, t("2025-06-01T12:00:00.120Z"), true, 300};
    s.weekly = Meter{12.5, std::nullopt, false, std::nullopt};
    // A point becomes a pair of integer timestamp and decimal percentage: 10 is written as 10.0,
    // and the infinite one as null without dropping its point.
    s.weekly_trend = Trend{{{1748779200000, 10}, {1748779260000, INFINITY}},
                           t("2025-05-25T12:00:00Z"),
                           t("2025-06-01T12:00:00Z"),
                           0.25,
                           61,
                           120,
                           2,
                           t("2025-06-01T11:00:00.001500Z"),
                           std::nullopt};
    s.extra_meters = {ExtraMeter{"Opus", 100, t("2025-06-01T12:00:00.000000007Z"), true, 10080}};
    s.spend = Spend{3.5, NAN, "USD"};
    // No credit list at all is written as null, which differs from an empty list.
    s.reset_credits = ResetCredits{2, std::nullopt};
    s.plan = "Pro";
    s.fetched_at = t("2025-06-01T10:00:00Z");

    std::string out;
    ASSERT_TRUE(serialize_snapshot(s, out));
    EXPECT_EQ(
        out,
        "{\"provider\":\"codex\",\"status\":\"stale\",\"message\":\"Line "
        "\\\"one\\\"\\n\u00e9\u2192\","
        "\"account\":{\"label\":\"j\u2026@example.com\",\"workspace\":null,\"source\":\"Codex "
        "connection\","
        "\"scope_verified\":true},"
        "\"session\":{\"pct\":null,\"resets_at\":\"2025-06-01T12:00:00.120Z\",\"active\":true,"
        "\"window_minutes\":300},"
        "\"weekly\":{\"pct\":12.5,\"resets_at\":null,\"active\":false,\"window_minutes\":null},"
        "\"session_trend\":null,"
        "\"weekly_trend\":{\"points\":[[1748779200000,10.0],[1748779260000,null]],"
        "\"window_start\":\"2025-05-25T12:00:00Z\",\"resets_at\":\"2025-06-01T12:00:00Z\",\"rate_"
        "per_hour\":0.25,"
        "\"observed_minutes\":61,\"required_minutes\":120,\"sample_count\":2,"
        "\"full_at\":\"2025-06-01T11:00:00.001500Z\",\"pct_at_reset\":null},"
        "\"extra_meters\":[{\"label\":\"Opus\",\"pct\":100.0,\"resets_at\":\"2025-06-01T12:00:00."
        "000000007Z\","
        "\"active\":true,\"window_minutes\":10080}],"
        "\"spend\":{\"used\":3.5,\"limit\":null,\"currency\":\"USD\"},"
        "\"reset_credits\":{\"available_count\":2,\"credits\":null},"
        "\"plan\":\"Pro\",\"fetched_at\":\"2025-06-01T10:00:00Z\"}");
    // The last account value has no key in the output. Searching for it separately keeps that rule
    // even if the expected text above is edited.
    EXPECT_EQ(out.find("secret-key"), std::string::npos);
}

// An empty list is written as [], so a reader can tell it from the null of an absent one. The
// count is written as given: it stays 1 beside an empty list.
TEST(SnapshotJson, CreditsListedVersusNotListed) {
    ResetCredits listed{1, std::vector<ResetCredit>{}};
    EXPECT_EQ(serialize_reset_credits_field(listed).dump(),
              "{\"available_count\":1,\"credits\":[]}");
    listed.credits->push_back(ResetCredit{"Gift", std::nullopt, false});
    EXPECT_EQ(serialize_reset_credits_field(listed).dump(),
              "{\"available_count\":1,\"credits\":[{\"title\":\"Gift\",\"expires_at\":null,"
              "\"expiry_known\":false}]}");
}

// With three fields set, the rest show their defaults: counts are 0, the rate and the forecasts
// are null, and the points are an empty array. The trend is still an object, not null.
TEST(SnapshotJson, EmptyTrendStillHasItsWindow) {
    Trend tr;
    tr.window_start = t("2025-06-01T07:00:00Z");
    tr.resets_at = t("2025-06-01T12:00:00Z");
    tr.required_minutes = 15;
    EXPECT_EQ(
        serialize_trend_field(tr).dump(),
        "{\"points\":[],\"window_start\":\"2025-06-01T07:00:00Z\",\"resets_at\":\"2025-06-01T12:00:"
        "00Z\","
        "\"rate_per_hour\":null,\"observed_minutes\":0,\"required_minutes\":15,\"sample_count\":0,"
        "\"full_at\":null,\"pct_at_reset\":null}");
}

// The comma in each searched text closes the number, so a longer form such as 0.012070000000000001
// would not match. Large values switch to an exponent, 1e20 giving 1e+20.
TEST(SnapshotJson, NumbersUseTheShortestRoundTripDigits) {
    UsageSnapshot s = empty_snapshot("claude");
    s.weekly = Meter{0.01207, std::nullopt, true, std::nullopt};
    s.spend = Spend{59.43471089640936, 1e20, "EUR"};
    std::string out;
    ASSERT_TRUE(serialize_snapshot(s, out));
    EXPECT_NE(out.find("\"pct\":0.01207,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"used\":59.43471089640936,\"limit\":1e+20,"), std::string::npos) << out;
}

// Either provider may report -0.0; a published percentage or amount is never "-0.0".
TEST(SnapshotJson, NegativeZeroIsWrittenAsZero) {
    const UtcTime now = t("2026-01-01T00:00:00Z");
    const auto claude = parse_claude_usage(
        Json::parse(R"({"five_hour":{"utilization":-0.0},"seven_day_opus":{"utilization":-0.0},
                        "extra_usage":{"is_enabled":true,"used_credits":-0.0,"monthly_limit":500}})"),
        std::nullopt, now);
    // Guards the dereference below and makes sure all three minus zeros from the input reached the
    // snapshot.
    ASSERT_TRUE(claude.session && claude.spend && claude.extra_meters.size() == 1);
    // Minus zero compares equal to zero, so the sign bit is tested instead. Had the sign been lost
    // here, the checks on the output would pass without proving anything.
    ASSERT_TRUE(
        std::signbit(claude.session->pct));  // the parser keeps the sign; the writer drops it

    const auto codex = codex_snapshot(
        Json::parse(R"({"account":{"type":"chatgpt","email":"a@b.c"}})"),
        Json::parse(
            R"({"rateLimits":{"primary":{"usedPercent":-0.0},"secondary":{"usedPercent":0}}})"),
        now);
    ASSERT_TRUE(codex.ok());

    for (const UsageSnapshot& s : {claude, codex.value()}) {
        SCOPED_TRACE(s.provider);
        std::string out;
        ASSERT_TRUE(serialize_snapshot(s, out));
        EXPECT_EQ(out.find("-0.0"), std::string::npos) << out;
        // Finding 0.0 shows that the percentage was written as a number and did not become null.
        EXPECT_NE(out.find("\"pct\":0.0,"), std::string::npos) << out;
    }
    UsageSnapshot trend = empty_snapshot("codex");
    // Covers the trend's own decimals: the point's percentage, the rate and the percentage at
    // reset are all minus zero.
    trend.session_trend = Trend{{{1, -0.0}}, now, now, -0.0, 0, 0, 1, std::nullopt, -0.0};
    std::string out;
    ASSERT_TRUE(serialize_snapshot(trend, out));
    EXPECT_EQ(out.find("-0.0"), std::string::npos) << out;
}

TEST(SnapshotJson, InvalidUtf8FailsWithoutTouchingTheBuffer) {
    UsageSnapshot s = empty_snapshot("claude");
    // The byte 0xFF cannot occur in UTF-8. The space after it also ends the hex escape, which
    // would otherwise take in the b of the next word.
    s.plan = std::string("bad \xff byte");
    std::string out = "keep";
    EXPECT_FALSE(serialize_snapshot(s, out));
    EXPECT_EQ(out, "keep");
    // One bad snapshot fails the whole list, even though the first one is valid; no partial array
    // is returned.
    EXPECT_EQ(serialize_snapshot_list({empty_snapshot("claude"), s}), std::nullopt);
}

TEST(SnapshotJson, ListInOrder) {
    auto list = serialize_snapshot_list({empty_snapshot("claude"), empty_snapshot("codex")});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->front(), '[');
    // Compares the positions of the first matches, so the output has to follow the input order and
    // not, say, a sorted one.
    EXPECT_LT(list->find("\"claude\""), list->find("\"codex\""));
    // An empty list is a success with an empty array, not nullopt.
    EXPECT_EQ(*serialize_snapshot_list({}), "[]");
}

}  // namespace
}  // namespace vantor
