/*
 * Checks when usage readings turn into limit notifications, what these say, and which of them are
 * shown. evaluate_limit_alerts compares a snapshot with what an AlertMemoryMap holds under the
 * account's key, returns the notifications that are due and updates the memory, so the order of
 * calls matters. send_limit_alerts applies the user's settings afterwards. Reset times are written
 * in local time, so tests that depend on them fix TZ for their scope.
 */
#include "engine/alerts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "support/usage_rig.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::Delivery;
using test::UsageRig;

UtcTime at(std::string_view text) {
    return *parse_rfc3339(text);
}

// Sets TZ for the scope.
class ScopedTimeZone {
  public:
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    // tzset makes the C library take up the new zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Empty when TZ was not set at all, so that the destructor removes the variable instead of
    // leaving one behind.
    std::optional<std::string> old_;
};

// The key behaves like (milliseconds + 150000) / 300000, rounded down. An offset of 149999 ms
// gives 299999, still the same unit; 150000 ms gives 300000, the next one. Small shifts in a
// reported reset time therefore keep the same key.
TEST(AlertWindowKey, RoundsToTheNearestFiveMinutes) {
    EXPECT_EQ(alert_window_key(std::nullopt), std::nullopt);
    const UtcTime base = at("2025-06-03T15:00:00Z");
    const int64_t unit = unix_seconds(base) / 300;
    EXPECT_EQ(alert_window_key(base), unit);
    EXPECT_EQ(alert_window_key(base + 149999ms), unit);
    EXPECT_EQ(alert_window_key(base + 150000ms), unit + 1) << "halfway rounds up";
    EXPECT_EQ(alert_window_key(base - 150000ms), unit);
    EXPECT_EQ(alert_window_key(base - 150001ms), unit - 1);
    EXPECT_EQ(alert_window_key(base + 150000ms - 1ns), unit) << "milliseconds are truncated";
    // Before 1970 the division still rounds toward negative infinity.
    EXPECT_EQ(alert_window_key(UtcTime{} - 150001ms), -1);
    // -150000 + 150000 is 0, so the key is 0. One millisecond earlier the sum is -1, which must
    // round down to -1, where plain integer division would give 0.
    EXPECT_EQ(alert_window_key(UtcTime{} - 150000ms), 0);
}

TEST(AlertTexts, ResetTimeInLocalTimeWithEnglishNames) {
    {
        // The block ends this zone before the next one is set, so the two are restored in reverse
        // order.
        ScopedTimeZone utc("UTC0");
        EXPECT_EQ(format_local_reset_time(at("2025-06-03T15:05:59Z")), "Tue 3:05 PM");
        // Hour 0 is written as 12 AM and hour 12 as 12 PM.
        EXPECT_EQ(format_local_reset_time(at("2025-06-01T00:07:00Z")), "Sun 12:07 AM");
        EXPECT_EQ(format_local_reset_time(at("2025-06-07T12:00:00Z")), "Sat 12:00 PM");
        EXPECT_EQ(format_local_reset_time(at("2025-06-04T09:30:00Z")), "Wed 9:30 AM");
    }
    // POSIX zone strings count hours west of Greenwich, so -9:30 is nine and a half hours ahead of
    // UTC: 15:05 on Tuesday becomes 00:35 on Wednesday.
    ScopedTimeZone east("XST-9:30");
    EXPECT_EQ(format_local_reset_time(at("2025-06-03T15:05:00Z")), "Wed 12:35 AM");
}

// One reading of an account: the two windows as (pct, reset, active), absent when not given.
struct W {
    double pct;
    std::optional<UtcTime> resets_at;
    bool active = true;
};
struct Reading {
    std::optional<W> session;
    std::optional<W> weekly;
    std::vector<std::string> titles;  // expected notifications, in order
};
struct AlertCase {
    const char* name;
    std::vector<Reading> readings;
};

// Builds a Claude snapshot from a reading. A window that is not given stays absent, which differs
// from a window at 0 percent: an absent one leaves the memory as it was.
UsageSnapshot reading_snapshot(const Reading& r) {
    UsageSnapshot s = empty_snapshot(kClaude);
    auto to_meter = [](const std::optional<W>& w) -> std::optional<Meter> {
        if (!w) {
            return std::nullopt;
        }
        Meter m;
        m.pct = w->pct;
        m.resets_at = w->resets_at;
        m.active = w->active;
        return m;
    };
    s.session = to_meter(r.session);
    s.weekly = to_meter(r.weekly);
    return s;
}

TEST(LimitAlerts, ReadingSequences) {
    ScopedTimeZone utc("UTC0");
    const UtcTime r1 = at("2025-06-03T15:05:00Z");
    const UtcTime r2 = r1 + 5h;
    const UtcTime week = at("2025-06-08T09:00:00Z");
    const double nan = std::nan("");
    // Only the start of the title; each case adds its percentage, for the 95 threshold as well as
    // for 80.
    const std::string s80 = "claude \u00b7 Short window at ";
    const std::string reset = "claude \u00b7 Short window reset";
    // Together the cases fix these rules. Thresholds at 80 and 95 are announced once per window,
    // and a first reading at 96 gives one notice, not two. A reset is announced when the last
    // reading was active and at 80 or more, and the window then turns inactive or a new one starts
    // at a lower percentage. A reset comes before a threshold raised by the same reading. The
    // title rounds, so 99.5 reads 100%.
    const std::vector<AlertCase> cases = {
        {"first reading at 96 marks 95; 99 in the same window is quiet",
         {{W{96, r1}, {}, {s80 + "96%"}}, {W{99, r1}, {}, {}}}},
        {"85 raises 80, 95 raises 95, back to 85 is quiet",
         {{W{85, r1}, {}, {s80 + "85%"}}, {W{95, r1}, {}, {s80 + "95%"}}, {W{85, r1}, {}, {}}}},
        {"a few seconds of drift is the same window",
         {{W{85, r1}, {}, {s80 + "85%"}}, {W{86, r1 + 40s}, {}, {}}}},
        {"a new window clears the mark",
         {{W{85, r1}, {}, {s80 + "85%"}},
          {W{90, r2}, {}, {s80 + "90%"}},
          {W{96, r2}, {}, {s80 + "96%"}}}},
        {"82 then a new window at 3 is a reset",
         {{W{82, r1}, {}, {s80 + "82%"}}, {W{3, r2}, {}, {reset}}}},
        {"79 then a new window at 3 is quiet", {{W{79, r1}, {}, {}}, {W{3, r2}, {}, {}}}},
        {"90 then inactive with the same reset time is a reset",
         {{W{90, r1}, {}, {s80 + "90%"}}, {W{90, r1, false}, {}, {reset}}}},
        {"an inactive previous window never resets",
         {{W{90, r1, false}, {}, {}}, {W{3, r2}, {}, {}}}},
        {"a lower new window is a reset, then announces its own threshold",
         {{W{85, r1}, {}, {s80 + "85%"}}, {W{81, r2}, {}, {reset, s80 + "81%"}}}},
        {"after a reset the new window announces again",
         {{W{85, r1}, {}, {s80 + "85%"}},
          {W{85, r1, false}, {}, {reset}},
          {W{81, r2}, {}, {s80 + "81%"}}}},
        {"a new window at a higher percentage is no reset",
         {{W{85, r1}, {}, {s80 + "85%"}}, {W{88, r2}, {}, {s80 + "88%"}}}},
        {"NaN raises nothing but is remembered; a NaN previous never resets",
         {{W{nan, r1}, {}, {}}, {W{3, r2}, {}, {}}, {W{85, r2}, {}, {s80 + "85%"}}}},
        {"an absent window keeps what was seen",
         {{W{85, r1}, {}, {s80 + "85%"}}, {{}, {}, {}}, {W{85, r1, false}, {}, {reset}}}},
        {"no reset time: same window while both have none",
         {{W{80, {}}, {}, {s80 + "80%"}}, {W{97, {}}, {}, {s80 + "97%"}}, {W{50, {}}, {}, {}}}},
        {"gaining a reset time is a new window",
         {{W{85, {}}, {}, {s80 + "85%"}}, {W{85, r1}, {}, {s80 + "85%"}}}},
        {"session before weekly",
         {{W{81, r1}, W{99.5, week}, {s80 + "81%", "claude \u00b7 Long window at 100%"}},
          {W{2, r2}, W{1, week, false}, {reset, "claude \u00b7 Long window reset"}}}},
    };
    for (const auto& c : cases) {
        // New for each case but kept across its readings, since each result depends on the ones
        // before.
        AlertMemoryMap memory;
        for (size_t i = 0; i < c.readings.size(); ++i) {
            const auto raised =
                evaluate_limit_alerts(memory, "key", reading_snapshot(c.readings[i]));
            std::vector<std::string> titles;
            for (const auto& n : raised) {
                titles.push_back(n.title);
            }
            // Compares the full list, so a quiet reading must raise nothing and two notices must
            // come in the right order.
            EXPECT_EQ(titles, c.readings[i].titles) << c.name << ", reading " << i;
        }
    }
}

TEST(LimitAlerts, Bodies) {
    ScopedTimeZone utc("UTC0");
    AlertMemoryMap memory;
    // The weekly window has no reset time, so its notification has an empty body.
    Reading first{W{96, at("2025-06-03T15:05:00Z")}, W{85, {}}, {}};
    EXPECT_EQ(
        evaluate_limit_alerts(memory, "k", reading_snapshot(first)),
        (std::vector<LimitNotification>{{"claude \u00b7 Short window at 96%", "Resets Tue 3:05 PM"},
                                        {"claude \u00b7 Long window at 85%", ""}}));
    // The session falls from 96 to 1 in a window that ends five hours later, which makes it a
    // reset; the body is then a fixed sentence without a time.
    Reading second{W{1, at("2025-06-03T20:05:00Z")}, {}, {}};
    EXPECT_EQ(evaluate_limit_alerts(memory, "k", reading_snapshot(second)),
              (std::vector<LimitNotification>{
                  {"claude \u00b7 Short window reset", "Full capacity is available again."}}));
}

TEST(LimitAlerts, AccountsAreSeparateAndTheThirtyThirdEmptiesTheMemory) {
    const Reading high{W{85, at("2025-06-03T15:05:00Z")}, {}, {}};
    AlertMemoryMap memory;
    // Fills the memory with 32 accounts; each announces for itself although all have the same
    // reading.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(
            evaluate_limit_alerts(memory, "account-" + std::to_string(i), reading_snapshot(high))
                .size(),
            1u);
    }
    EXPECT_EQ(memory.size(), 32u);
    // An account already in the memory does not count as a new one, so a full memory is kept and
    // the threshold stays quiet.
    EXPECT_TRUE(evaluate_limit_alerts(memory, "account-0", reading_snapshot(high)).empty());
    // The 33rd account empties the memory before its own entry is stored, which leaves a size of
    // 1. The price is that earlier accounts announce their thresholds again.
    EXPECT_EQ(evaluate_limit_alerts(memory, "account-32", reading_snapshot(high)).size(), 1u);
    EXPECT_EQ(memory.size(), 1u);
    EXPECT_EQ(evaluate_limit_alerts(memory, "account-0", reading_snapshot(high)).size(), 1u)
        << "the emptied memory announces again";
}

TEST(LimitAlerts, Permission) {
    struct Case {
        bool alerts;
        ProviderDisplay display;
        bool claude;
        bool codex;
    };
    // Both and auto let either provider through, a single choice lets through only its own, and
    // alerts set to off wins over the display choice.
    const std::vector<Case> cases = {
        {true, ProviderDisplay::both, true, true},
        {true, ProviderDisplay::auto_, true, true},
        {true, ProviderDisplay::claude, true, false},
        {true, ProviderDisplay::codex, false, true},
        {false, ProviderDisplay::both, false, false},
        {false, ProviderDisplay::auto_, false, false},
        {false, ProviderDisplay::claude, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limit_alerts_allowed(c.alerts, c.display, "claude"), c.claude)
            << provider_display_name(c.display) << " alerts=" << c.alerts;
        EXPECT_EQ(limit_alerts_allowed(c.alerts, c.display, "codex"), c.codex)
            << provider_display_name(c.display) << " alerts=" << c.alerts;
    }
}

TEST(LimitAlerts, AHiddenProviderUpdatesItsMemoryButShowsNothing) {
    Settings settings = default_settings();
    settings.provider_display = ProviderDisplay::claude;
    UsageRig fake;
    AlertMemoryMap memory;
    UsageSnapshot codex = reading_snapshot({W{90, at("2025-06-03T15:05:00Z")}, {}, {}});
    // reading_snapshot always makes a Claude snapshot, so the provider is changed here; the title
    // takes its first word from it.
    codex.provider = "codex";

    // Evaluation takes no settings, so a hidden provider still raises its notice and is
    // remembered. Only send_limit_alerts holds it back.
    auto raised = evaluate_limit_alerts(memory, "k", codex);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].title, "codex \u00b7 Short window at 90%");
    send_limit_alerts(raised, "codex", settings, *fake.outlet);
    EXPECT_EQ(fake.log->count(Delivery::notification), 0u);

    // Showing Codex later does not replay the announced threshold.
    settings.provider_display = ProviderDisplay::both;
    EXPECT_TRUE(evaluate_limit_alerts(memory, "k", codex).empty());
    // The evaluation above raised nothing, so made-up notices are sent to show that Codex now gets
    // through, in the order given.
    send_limit_alerts({{"a", "1"}, {"b", "2"}}, "codex", settings, *fake.outlet);
    const auto shown = fake.log->of(Delivery::notification);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "a");
    EXPECT_EQ(shown[1].second, "2");
}

}  // namespace
}  // namespace vantor
