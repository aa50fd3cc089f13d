#include "engine/trends.h"

#include <algorithm>
#include <chrono>

namespace vantor {

namespace {

const std::optional<double>& value_of(const Sample& sample, TrendWindow kind) {
    return kind == TrendWindow::session ? sample.s : sample.w;
}

const std::optional<int64_t>& key_of(const Sample& sample, TrendWindow kind) {
    return kind == TrendWindow::session ? sample.sw : sample.ww;
}

// Least-squares slope in percent per hour, never negative.
double least_squares_rate(const std::vector<WindowPoint>& recent) {
    const double n = static_cast<double>(recent.size());
    const UtcTime first = recent.front().t;
    std::vector<double> xs;
    xs.reserve(recent.size());
    double sum_x = 0;
    double sum_y = 0;
    for (const auto& p : recent) {
        xs.push_back(hours_since_first_point(first, p.t));
        sum_x += xs.back();
        sum_y += p.pct;
    }
    const double mean_x = sum_x / n;
    const double mean_y = sum_y / n;
    double sxy = 0;
    double sxx = 0;
    for (size_t i = 0; i < recent.size(); ++i) {
        const double dx = xs[i] - mean_x;
        sxy += dx * (recent[i].pct - mean_y);
        sxx += dx * dx;
    }
    if (sxx == 0) {
        return 0;
    }
    return std::max(sxy / sxx, 0.0);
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

std::optional<WindowPoint> next_window_point(const HistoryStore& store, TrendWindow kind,
                                             int64_t key, size_t& index) {
    while (index < store.samples.size()) {
        const Sample& sample = store.samples[index++];
        const auto& sample_key = key_of(sample, kind);
        const auto& value = value_of(sample, kind);
        if (sample_key && *sample_key == key && value) {
            return WindowPoint{sample.t, *value};
        }
    }
    return std::nullopt;
}

std::optional<WindowPoint> next_recent_point(const std::vector<WindowPoint>& points,
                                             TrendWindow kind, UtcTime now, size_t& index) {
    const auto lookback = std::chrono::seconds(recent_lookback_seconds(kind));
    while (index < points.size()) {
        const WindowPoint& point = points[index++];
        if (now - point.t <= lookback) {
            return point;
        }
    }
    return std::nullopt;
}

double hours_since_first_point(UtcTime first, UtcTime t) {
    return static_cast<double>(whole_seconds_between(first, t)) / 3600.0;
}

std::optional<Trend> compute_trend(const HistoryStore& store, TrendWindow kind,
                                   const std::optional<Meter>& meter, UtcTime now) {
    if (!meter || !meter->active || !meter->resets_at || !meter->window_minutes) {
        return std::nullopt;
    }
    const UtcTime resets_at = *meter->resets_at;
    const int64_t key = window_key(resets_at);
    const auto window_length = std::chrono::minutes(*meter->window_minutes);

    std::vector<WindowPoint> window;
    size_t index = 0;
    while (auto point = next_window_point(store, kind, key, index)) {
        window.push_back(*point);
    }

    std::vector<WindowPoint> recent;
    index = 0;
    while (auto point = next_recent_point(window, kind, now, index)) {
        recent.push_back(*point);
    }
    const auto span =
        recent.size() < 2 ? UtcTime::duration::zero() : recent.back().t - recent.front().t;

    std::optional<double> rate;
    if (recent.size() >= 3 && span >= std::chrono::seconds(min_observed_seconds(kind))) {
        rate = least_squares_rate(recent);
    }

    Trend trend;
    const double hours_to_reset =
        static_cast<double>(std::max<int64_t>(whole_seconds_between(now, resets_at), 0)) / 3600.0;
    if (rate) {
        trend.pct_at_reset = *rate * hours_to_reset + meter->pct;
        if (*rate > 0.01) {
            const double hours_to_full = std::max(100.0 - meter->pct, 0.0) / *rate;
            if (hours_to_full < hours_to_reset) {
                trend.full_at =
                    now + std::chrono::seconds(static_cast<int64_t>(hours_to_full * 3600.0));
            }
        }
    }

    const size_t limit = trend_point_limit(kind);
    auto to_point = [](const WindowPoint& p) { return TrendPoint{unix_millis(p.t), p.pct}; };
    if (window.size() > limit) {
        trend.points.reserve(limit);
        const double step = static_cast<double>(window.size()) / static_cast<double>(limit - 1);
        for (size_t j = 0; j + 1 < limit; ++j) {
            const auto i = static_cast<size_t>(static_cast<double>(j) * step);
            trend.points.push_back(to_point(window[i]));
        }
        trend.points.push_back(to_point(window.back()));
    } else {
        trend.points.reserve(window.size());
        std::transform(window.begin(), window.end(), std::back_inserter(trend.points), to_point);
    }

    trend.window_start = resets_at - window_length;
    trend.resets_at = resets_at;
    trend.rate_per_hour = rate;
    trend.observed_minutes =
        std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count() / 60, 0);
    trend.required_minutes = min_observed_seconds(kind) / 60;
    trend.sample_count = recent.size();
    return trend;
}

}  // namespace vantor
