/*
 * Tests the trend computed from stored usage samples: which samples belong to the current window,
 * how many are charted, and when a rate and its projections are given. Helpers build a history and
 * a matching meter around one fixed instant, and each test passes both to compute_trend. A large
 * table covers the rules and their limits, then two smaller tests pin which points survive
 * thinning and how times are cut to whole units.
 */
#include "engine/trends.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;

// The two resets below are computed from this value. Initialisation within a file runs from top to
// bottom, so it must stay first.
const UtcTime kNow = *parse_rfc3339("2025-06-01T12:00:00Z");
// A 300-minute session that resets in 3 h began 2 h before now, and the 10,080-minute week that
// resets in 72 h began 96 h before now.
const UtcTime kSessionReset = kNow + 3h;
const UtcTime kWeeklyReset = kNow + 72h;

UtcTime reset_of(TrendWindow kind) {
    return kind == TrendWindow::session ? kSessionReset : kWeeklyReset;
}

struct Point {
    int64_t offset;  // seconds from now
    double value;
    bool previous_window = false;
};

HistoryStore store_of(TrendWindow kind, const std::vector<Point>& points) {
    HistoryStore store;
    for (const auto& p : points) {
        Sample sample;
        sample.t = kNow + std::chrono::seconds(p.offset);
        // A sample is tied to its window by a key made from the reset time. For a session, a reset
        // 300 minutes earlier belongs to the window just before this one.
        const int64_t key =
            window_key(p.previous_window ? reset_of(kind) - 300min : reset_of(kind));
        if (kind == TrendWindow::session) {
            sample.s = p.value;
            sample.sw = key;
            sample.w = 1;  // the other window's values never leak in
        } else {
            sample.w = p.value;
            sample.ww = key;
            sample.s = 1;
        }
        store.samples.push_back(sample);
    }
    return store;
}

// Keep normal first: calls that pass {} as the shape get the enumerator whose value is zero.
enum class MeterShape { normal, absent, inactive, no_reset, no_length };

std::optional<Meter> meter_of(TrendWindow kind, double pct, MeterShape shape) {
    Meter m{pct, reset_of(kind), true, kind == TrendWindow::session ? 300 : 10080};
    switch (shape) {
        case MeterShape::normal:
            break;
        case MeterShape::absent:
            return std::nullopt;
        case MeterShape::inactive:
            m.active = false;
            break;
        case MeterShape::no_reset:
            m.resets_at.reset();
            break;
        case MeterShape::no_length:
            m.window_minutes.reset();
            break;
    }
    return m;
}

std::vector<Point> ramp(int count, int64_t first_offset, int64_t step) {
    std::vector<Point> points;
    for (int i = 0; i < count; ++i) {
        points.push_back({first_offset + i * step, static_cast<double>(i % 100)});
    }
    return points;
}

// A rate needs three recent samples and a minimum span, 900 s for a session and 7,200 s for a
// week; two points 50 minutes apart give none. The projection starts from the meter's percentage,
// not the last sample: 50 at 20 per hour with 3 h left gives 50 + 60 = 110.
TEST(ComputeTrend, Cases) {
    constexpr auto S = TrendWindow::session;
    constexpr auto W = TrendWindow::weekly;
    struct Case {
        const char* name;
        TrendWindow kind;
        std::vector<Point> points;
        double pct;
        MeterShape shape;
        bool has_trend;
        size_t point_count = 0;
        // Can be lower than point_count: in the row with an old reading, four points are charted
        // but three are counted.
        uint64_t sample_count = 0;
        // Whole minutes, rounded down, so a span of 899 s gives 14.
        int64_t observed_minutes = 0;
        // Least-squares slope per hour, never below zero. Readings of 10, 12 and 15 a quarter of
        // an hour apart give 10, and falling readings give 0.
        std::optional<double> rate = std::nullopt;
        std::optional<double> pct_at_reset = std::nullopt;
        // Set only when 100 is reached before the reset and the rate is above 0.01. From 15 at 10
        // per hour it takes 8.5 h, past the 3 h reset, so it stays empty. From 50 at 20 per hour
        // it takes 2.5 h, which is 9000 s.
        std::optional<int64_t> full_at = std::nullopt;  // seconds from now
        // clang-format off
    } cases[] = {
        // name, kind, samples (seconds from now, value[, previous window]), meter pct and shape,
        // trend?, points, sample_count, observed_minutes, rate, pct_at_reset, full_at
        {"no meter", S, ramp(3, -900, 450), 10, MeterShape::absent, false},
        {"inactive", S, ramp(3, -900, 450), 10, MeterShape::inactive, false},
        {"no reset time", S, ramp(3, -900, 450), 10, MeterShape::no_reset, false},
        {"no window length", W, ramp(3, -7200, 3600), 10, MeterShape::no_length, false},
        {"no samples of this window", S, {{-900, 5, true}, {-450, 6, true}, {0, 7, true}}, 10,
         MeterShape::normal, true, 0, 0, 0},
        {"two points, however far apart", S, {{-3000, 0}, {0, 50}}, 50,
         MeterShape::normal, true, 2, 2, 50},
        {"session span 899 s", S, {{-899, 10}, {-400, 11}, {0, 12}}, 12,
         MeterShape::normal, true, 3, 3, 14},
        {"session span 900 s; full before the reset", S, {{-900, 10}, {-450, 12.5}, {0, 15}}, 50,
         MeterShape::normal, true, 3, 3, 15, 20.0, 110.0, 9000},
        {"weekly span 7,199 s", W, {{-7199, 10}, {-3600, 11}, {0, 12}}, 12,
         MeterShape::normal, true, 3, 3, 119},
        {"weekly span 7,200 s, rate exactly 0.01", W, {{-7200, 0}, {-3600, 0.01}, {0, 0.02}}, 99.9,
         MeterShape::normal, true, 3, 3, 120, 0.01, 100.62},
        {"rate above 0.01", W, {{-7200, 0}, {-3600, 0.02}, {0, 0.04}}, 99.99,
         MeterShape::normal, true, 3, 3, 120, 0.02, 99.99 + 0.02 * 72, 1800},
        {"least squares; full only after the reset", S, {{-1800, 10}, {-900, 12}, {0, 15}}, 15,
         MeterShape::normal, true, 3, 3, 30, 10.0, 45.0},
        {"an old reading charts but does not count", S,
         {{-7200, 0}, {-900, 10}, {-450, 12.5}, {0, 15}}, 15,
         MeterShape::normal, true, 4, 3, 15, 20.0, 75.0},
        {"a reading after now counts as recent", S, {{-900, 10}, {-450, 10}, {30, 10}}, 10,
         MeterShape::normal, true, 3, 3, 15, 0.0, 10.0},
        {"falling values", S, {{-1800, 40}, {-900, 20}, {0, 5}}, 5,
         MeterShape::normal, true, 3, 3, 30, 0.0, 5.0},
        {"already at 100", S, {{-900, 90}, {-450, 95}, {0, 100}}, 100,
         MeterShape::normal, true, 3, 3, 15, 40.0, 220.0, 0},
        {"the previous window is left out", S,
         {{-1800, 80, true}, {-1200, 90, true}, {-900, 1}, {-450, 2}, {0, 3}}, 3,
         MeterShape::normal, true, 3, 3, 15, 8.0, 27.0},
        {"60 session points kept", S, ramp(60, -3540, 60), 59, MeterShape::normal, true, 60},
        {"61 session points thinned", S, ramp(61, -3600, 60), 60, MeterShape::normal, true, 60},
        {"84 weekly points kept", W, ramp(84, -84 * 900, 900), 83, MeterShape::normal, true,
         84},
        {"85 weekly points thinned", W, ramp(85, -85 * 900, 900), 84, MeterShape::normal, true,
         84},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryStore store = store_of(c.kind, c.points);
        auto trend = compute_trend(store, c.kind, meter_of(c.kind, c.pct, c.shape), kNow);
        ASSERT_EQ(trend.has_value(), c.has_trend);
        if (!trend) {
            continue;
        }
        const UtcTime reset = reset_of(c.kind);
        EXPECT_EQ(trend->resets_at, reset);
        EXPECT_EQ(trend->window_start,
                  reset - (c.kind == TrendWindow::session ? 300min : 10080min));
        EXPECT_EQ(trend->required_minutes, c.kind == TrendWindow::session ? 15 : 120);
        EXPECT_EQ(trend->points.size(), c.point_count);
        // The ramp rows leave the remaining columns at their defaults, which are not expected
        // results, so checking must stop here for them.
        if (c.points.size() >= 60) {
            continue;  // the ramps are for the point limits only
        }
        EXPECT_EQ(trend->sample_count, c.sample_count);
        EXPECT_EQ(trend->observed_minutes, c.observed_minutes);
        ASSERT_EQ(trend->rate_per_hour.has_value(), c.rate.has_value());
        if (c.rate) {
            EXPECT_NEAR(*trend->rate_per_hour, *c.rate, 1e-9);
            // The tolerance above would let a tiny negative rate through; this does not.
            EXPECT_GE(*trend->rate_per_hour, 0);
        }
        ASSERT_EQ(trend->pct_at_reset.has_value(), c.pct_at_reset.has_value());
        if (c.pct_at_reset) {
            EXPECT_NEAR(*trend->pct_at_reset, *c.pct_at_reset, 1e-9);
        }
        ASSERT_EQ(trend->full_at.has_value(), c.full_at.has_value());
        if (c.full_at) {
            EXPECT_EQ(*trend->full_at, kNow + std::chrono::seconds(*c.full_at));
        }
    }
}

TEST(ComputeTrend, ThinningKeepsTheSpecifiedIndices) {
    struct Case {
        TrendWindow kind;
        int count;
        int skipped;  // trunc(j * count / (limit - 1)) passes over exactly this index
    } cases[] = {{TrendWindow::session, 61, 30}, {TrendWindow::weekly, 85, 42}};
    // With 61 samples and a limit of 60, j = 29 gives trunc(29.98) = 29 and j = 30 gives
    // trunc(31.02) = 31, so index 30 is passed over. The last j, 59, gives 61, beyond the final
    // index 60, yet the expected list still ends with the newest sample.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<Point> points = ramp(c.count, -c.count * 60, 60);
        for (int i = 0; i < c.count; ++i) {
            points[i].value = i;  // the value names the index
        }
        auto trend = compute_trend(store_of(c.kind, points), c.kind, meter_of(c.kind, 1, {}), kNow);
        ASSERT_TRUE(trend);
        std::vector<double> expected;
        for (int i = 0; i < c.count; ++i) {
            if (i != c.skipped) {
                expected.push_back(i);
            }
        }
        std::vector<double> got;
        for (const auto& p : trend->points) {
            got.push_back(p.pct);
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(ComputeTrend, PointsCarryUnixMillisecondsAndWholeSecondSpans) {
    HistoryStore store = store_of(TrendWindow::session, {{-960, 10}, {-480, 12}, {0, 14}});
    store.samples[0].t -= 999999ns;  // sub-millisecond part is dropped
    store.samples[2].t += 750ms;
    auto trend =
        compute_trend(store, TrendWindow::session, meter_of(TrendWindow::session, 14, {}), kNow);
    ASSERT_TRUE(trend);
    // The sample was moved back by just under a millisecond, so cutting to whole milliseconds
    // lands one lower.
    EXPECT_EQ(trend->points[0].unix_ms, unix_millis(kNow) - 960000 - 1);
    EXPECT_EQ(trend->points[2].unix_ms, unix_millis(kNow) + 750);
    EXPECT_EQ(trend->observed_minutes, 16);
    // x in whole seconds: 0, 480, 960 s; y rises 2 per 480 s.
    ASSERT_TRUE(trend->rate_per_hour);
    // A rise of 4 over 960 s is 15 per hour. Keeping the fractional seconds would give about
    // 14.99, far outside the tolerance.
    EXPECT_NEAR(*trend->rate_per_hour, 15.0, 1e-9);
}

}  // namespace
}  // namespace vantor
