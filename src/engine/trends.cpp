/*
 * Builds the chart, hourly rate and forecast of one usage window from stored samples.
 * compute_trend derives the window key from the meter's reset time, and survey_window then walks
 * the store once to count points, keep the first ones and sum the recent ones. least_squares_rate
 * walks it again around the means of those sums, and thinned_points walks it again when the chart
 * would be too long. The walks share one filter, so their counts, sums and positions agree only
 * while the store stays unchanged during the call.
 */
#include "engine/trends.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vantor {

namespace {

const std::optional<double>& value_of(const Sample& sample, TrendWindow kind) {
    return kind == TrendWindow::session ? sample.s : sample.w;
}

const std::optional<int64_t>& key_of(const Sample& sample, TrendWindow kind) {
    return kind == TrendWindow::session ? sample.sw : sample.ww;
}

// The steps below are inlined into the loops of compute_trend: a full store is walked a few
// times per trend, twice per reading.
inline std::optional<WindowPoint> window_point(SampleIterator& it, SampleIterator end,
                                               TrendWindow kind, int64_t key) {
    // The iterator moves on before the sample is tested, so a returned point is already behind it
    // and the next call resumes with the following sample.
    while (it != end) {
        const Sample& sample = *it++;
        const auto& sample_key = key_of(sample, kind);
        const auto& value = value_of(sample, kind);
        // A sample without a key or without a value is skipped, not read as zero.
        if (sample_key && *sample_key == key && value) {
            return WindowPoint{sample.t, *value};
        }
    }
    return std::nullopt;
}

inline std::optional<WindowPoint> recent_point(SampleIterator& it, SampleIterator end,
                                               TrendWindow kind, int64_t key, UtcTime now) {
    const auto lookback = std::chrono::seconds(recent_lookback_seconds(kind));
    // An old point is skipped and does not end the walk, so this does not rely on samples being in
    // time order.
    while (auto point = window_point(it, end, kind, key)) {
        if (now - point->t <= lookback) {
            return point;
        }
    }
    return std::nullopt;
}

TrendPoint trend_point(const WindowPoint& p) {
    return TrendPoint{unix_millis(p.t), p.pct};
}

// One walk over the window points: their number, the chart while they fit the point limit,
// and the sums of the recent points.
struct Survey {
    // Counts every window point, also those past the limit, so it can exceed points.size().
    size_t window_count = 0;
    // The first points up to the limit; this is the whole chart only while window_count does not
    // exceed the limit.
    std::vector<TrendPoint> points;
    std::optional<WindowPoint> last_window_point;
    uint64_t recent_count = 0;
    // Meaningful only once recent_count is above zero; it is the origin of the x values in sum_x.
    UtcTime first_recent{};
    UtcTime last_recent{};
    double sum_x = 0;
    double sum_y = 0;
};

Survey survey_window(const HistoryStore& store, TrendWindow kind, int64_t key, UtcTime now) {
    const size_t limit = trend_point_limit(kind);
    const auto lookback = std::chrono::seconds(recent_lookback_seconds(kind));
    Survey survey;
    survey.points.reserve(limit);
    auto it = store.samples.begin();
    while (auto p = window_point(it, store.samples.end(), kind, key)) {
        if (survey.window_count < limit) {
            survey.points.push_back(trend_point(*p));
        }
        ++survey.window_count;
        survey.last_window_point = p;
        // The cutoff must match the one in recent_point: the second walk divides its work by this
        // count and centres on these sums.
        if (now - p->t <= lookback) {
            // The origin is set before the first x is added, so the first recent point has x = 0.
            if (survey.recent_count == 0) {
                survey.first_recent = p->t;
            }
            survey.last_recent = p->t;
            ++survey.recent_count;
            survey.sum_x += hours_since_first_point(survey.first_recent, p->t);
            survey.sum_y += p->pct;
        }
    }
    return survey;
}

// Least-squares slope in percent per hour over the recent points, never negative.
double least_squares_rate(const HistoryStore& store, TrendWindow kind, int64_t key, UtcTime now,
                          const Survey& survey) {
    // The caller asks for at least three recent points, so n is not zero here.
    const double n = static_cast<double>(survey.recent_count);
    const double mean_x = survey.sum_x / n;
    const double mean_y = survey.sum_y / n;
    // Readings of 10, 12 and 14 percent at 0, 0.5 and 1 h have means 0.5 and 12, so sxy = 2, sxx =
    // 0.5 and the rate is 4 percent per hour.
    double sxy = 0;
    double sxx = 0;
    auto it = store.samples.begin();
    while (auto p = recent_point(it, store.samples.end(), kind, key, now)) {
        const double dx = hours_since_first_point(survey.first_recent, p->t) - mean_x;
        sxy += dx * (p->pct - mean_y);
        sxx += dx * dx;
    }
    // With all points at one x there is no slope, and the division would be by zero.
    if (sxx == 0) {
        return 0;
    }
    return std::max(sxy / sxx, 0.0);
}

// More window points than the limit: the point at trunc(j * (count / (limit - 1))) for
// j = 0 .. limit - 2, then the last one.
std::vector<TrendPoint> thinned_points(const HistoryStore& store, TrendWindow kind, int64_t key,
                                       const Survey& survey) {
    const size_t limit = trend_point_limit(kind);
    // For a limit of 60 and 118 points the step is 118 / 59 = 2: positions 0, 2, ... 116 are kept,
    // then the last one, 117.
    const double step = static_cast<double>(survey.window_count) / static_cast<double>(limit - 1);
    std::vector<TrendPoint> points;
    points.reserve(limit);
    size_t j = 0;
    size_t wanted = 0;
    size_t position = 0;
    auto it = store.samples.begin();
    while (j + 1 < limit) {
        auto p = window_point(it, store.samples.end(), kind, key);
        if (!p) {
            break;
        }
        // The count exceeds the limit, so the step is above 1 and each wanted position is later
        // than the one before. An equal or earlier one would never be met again.
        if (position++ == wanted) {
            points.push_back(trend_point(*p));
            ++j;
            wanted = static_cast<size_t>(static_cast<double>(j) * step);
        }
    }
    // The wanted positions end before the last point, so it is not added twice. It is set because
    // this runs only when the window has points.
    points.push_back(trend_point(*survey.last_window_point));
    return points;
}

}  // namespace

int64_t recent_lookback_seconds(TrendWindow kind) {
    return kind == TrendWindow::session ? 3600 : 86400;
}

int64_t min_observed_seconds(TrendWindow kind) {
    return kind == TrendWindow::session ? 900 : 7200;
}

size_t trend_point_limit(TrendWindow kind) {
    return kind == TrendWindow::session ? 60 : 84;
}

std::optional<WindowPoint> next_window_point(SampleIterator& it, SampleIterator end,
                                             TrendWindow kind, int64_t key) {
    return window_point(it, end, kind, key);
}

std::optional<WindowPoint> next_recent_point(SampleIterator& it, SampleIterator end,
                                             TrendWindow kind, int64_t key, UtcTime now) {
    return recent_point(it, end, kind, key, now);
}

double hours_since_first_point(UtcTime first, UtcTime t) {
    // Whole seconds, truncated toward zero.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t - first).count();
    return static_cast<double>(seconds) / 3600.0;
}

std::optional<Trend> compute_trend(const HistoryStore& store, TrendWindow kind,
                                   const std::optional<Meter>& meter, UtcTime now) {
    if (!meter || !meter->active || !meter->resets_at || !meter->window_minutes) {
        return std::nullopt;
    }
    const UtcTime resets_at = *meter->resets_at;
    const int64_t key = window_key(resets_at);

    Survey survey = survey_window(store, kind, key, now);
    const auto span = survey.recent_count < 2 ? UtcTime::duration::zero()
                                              : survey.last_recent - survey.first_recent;
    std::optional<double> rate;
    // Both tests must pass: three session readings over 14 minutes (840 s) give no rate, nor do
    // two readings 20 minutes apart.
    if (survey.recent_count >= 3 && span >= std::chrono::seconds(min_observed_seconds(kind))) {
        rate = least_squares_rate(store, kind, key, now, survey);
    }

    Trend trend;
    // A reset time already past counts as zero hours, which makes the forecast equal the current
    // percentage.
    const double hours_to_reset =
        static_cast<double>(std::max<int64_t>(whole_seconds_between(now, resets_at), 0)) / 3600.0;
    if (rate) {
        // At 40 percent, 20 percent per hour and 2 hours left this gives 80. It is not capped at
        // 100.
        trend.pct_at_reset = *rate * hours_to_reset + meter->pct;
        // A flat or nearly flat rate gets no full_at, which also keeps the division below away
        // from zero.
        if (*rate > 0.01) {
            const double hours_to_full = std::max(100.0 - meter->pct, 0.0) / *rate;
            // At 70 percent and 20 per hour the window is full in 1.5 h: with 2 h left full_at is
            // now + 5400 s, with 1 h left it stays empty.
            if (hours_to_full < hours_to_reset) {
                trend.full_at =
                    now + std::chrono::seconds(static_cast<int64_t>(hours_to_full * 3600.0));
            }
        }
    }

    trend.points = survey.window_count > trend_point_limit(kind)
                       ? thinned_points(store, kind, key, survey)
                       : std::move(survey.points);
    trend.window_start = resets_at - std::chrono::minutes(*meter->window_minutes);
    trend.resets_at = resets_at;
    trend.rate_per_hour = rate;
    trend.observed_minutes =
        std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count() / 60, 0);
    trend.required_minutes = min_observed_seconds(kind) / 60;
    trend.sample_count = survey.recent_count;
    return trend;
}

}  // namespace vantor
