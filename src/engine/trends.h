#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/time.h"
#include "engine/history.h"
#include "engine/snapshot.h"

namespace vantor {

enum class TrendWindow { session, weekly };

// Readings within this many seconds of now make up the rate.
int64_t recent_lookback_seconds(TrendWindow kind);
// The span the recent readings must cover before a rate is given: 900 or 7,200 s.
int64_t min_observed_seconds(TrendWindow kind);
// The most points a chart carries: 60 or 84.
size_t trend_point_limit(TrendWindow kind);

// One sample of the current window: its time and its value for the window kind.
struct WindowPoint {
    UtcTime t{};
    double pct = 0;
};

using SampleIterator = std::deque<Sample>::const_iterator;

// The next sample from `it` on (up to `end`) that belongs to the window `key` and has a value
// for the kind; advances `it` past it. Nothing at the end.
std::optional<WindowPoint> next_window_point(SampleIterator& it, SampleIterator end,
                                             TrendWindow kind, int64_t key);
// The next window point whose time lies at most the lookback before `now` (a point after now
// counts); advances `it` past it.
std::optional<WindowPoint> next_recent_point(SampleIterator& it, SampleIterator end,
                                             TrendWindow kind, int64_t key, UtcTime now);
// Whole seconds from `first` to `t` (fraction dropped), in hours.
double hours_since_first_point(UtcTime first, UtcTime t);

// The chart, rate and forecast of one window from the account's samples; nothing unless the
// meter is active and has a reset time and a window length. Reads no clock: `now` is the
// current UTC time.
std::optional<Trend> compute_trend(const HistoryStore& store, TrendWindow kind,
                                   const std::optional<Meter>& meter, UtcTime now);

}  // namespace vantor
