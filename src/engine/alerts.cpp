#include "engine/alerts.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "engine/publish.h"

namespace vantor {

namespace {

struct AlertWindow {
    std::string_view kind;
    std::string_view name;
    // A pointer to member lets one loop read either meter of a snapshot.
    const std::optional<Meter> UsageSnapshot::*meter;
};

constexpr std::array<AlertWindow, 2> kWindows = {{
    {"session", "Short window", &UsageSnapshot::session},
    {"weekly", "Long window", &UsageSnapshot::weekly},
}};

// Highest first, because the loop stops at the first threshold reached: a jump from 70 to 96
// raises one notification, not two.
constexpr std::array<double, 2> kThresholds = {95, 80};

// Plain division truncates toward zero, so -1 / 300000 would give 0 where this gives -1. The
// divisor must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::string join_title(std::string_view provider, std::string_view name, std::string_view tail) {
    std::string title(provider);
    title += " \u00b7 ";
    title += name;
    title += tail;
    return title;
}

}  // namespace

std::optional<int64_t> alert_window_key(const std::optional<UtcTime>& resets_at) {
    if (!resets_at) {
        return std::nullopt;
    }
    // Whole milliseconds, truncated, then rounded to 5-minute units toward negative infinity.
    const int64_t millis = resets_at->time_since_epoch().count() / 1'000'000;
    // Adding half a unit before the division does the rounding: 449,999 ms gives unit 1, 450,000
    // ms gives unit 2.
    return floor_div(millis + 150'000, 300'000);
}

std::string format_local_reset_time(UtcTime t) {
    static constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                             "Thu", "Fri", "Sat"};
    const std::time_t seconds = static_cast<std::time_t>(unix_seconds(t));
    ::tzset();  // follow a changed time zone
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    // Hours 0 and 12 both show as 12, and 15 shows as 3.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %d:%02d %s",
                  kWeekdays[static_cast<size_t>(local.tm_wday) % 7], hour12, local.tm_min,
                  local.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

std::vector<LimitNotification> evaluate_limit_alerts(AlertMemoryMap& memory,
                                                     std::string_view account_key,
                                                     const UsageSnapshot& snapshot) {
    auto entry = memory.find(account_key);
    if (entry == memory.end()) {
        // A new account that finds the map full empties all of it; the accounts held until then
        // start over without an earlier reading or mark.
        if (memory.size() >= kAlertMemoryAccounts) {
            memory.clear();
        }
        entry = memory.emplace(std::string(account_key), AlertMemory{}).first;
    }
    AlertMemory& account = entry->second;

    std::vector<LimitNotification> raised;
    for (const AlertWindow& window : kWindows) {
        const std::optional<Meter>& current = snapshot.*window.meter;
        // A missing meter leaves the memory untouched, so the next one present is compared with
        // the last one seen.
        if (!current) {
            continue;
        }
        const std::optional<int64_t> key = alert_window_key(current->resets_at);

        if (auto prev = account.last_meters.find(window.kind); prev != account.last_meters.end()) {
            const Meter& previous = prev->second;
            // Two unknown reset times compare equal and count as the same window.
            const bool same_window = alert_window_key(previous.resets_at) == key;
            const bool was_high = previous.active && previous.pct >= 80;
            // Within one window a lower percentage is not a reset, only the meter going inactive
            // is. Once the key has changed, a lower percentage is enough: an active 85 followed by
            // 12 raises the message, while 85 followed by 90 does not.
            const bool ended =
                same_window ? !current->active : (current->pct < previous.pct || !current->active);
            if (was_high && ended) {
                raised.push_back({join_title(snapshot.provider, window.name, " reset"),
                                  "Full capacity is available again."});
            }
        }

        if (current->active) {
            // try_emplace keeps an existing mark. When the window key differs, the mark goes back
            // to 0 below, so the same thresholds can be announced again in the new window.
            auto [mark_it, inserted] =
                account.thresholds.try_emplace(std::string(window.kind), ThresholdMark{key, 0});
            ThresholdMark& mark = mark_it->second;
            if (mark.window_key != key) {
                mark = ThresholdMark{key, 0};
            }
            for (double threshold : kThresholds) {
                if (current->pct >= threshold) {
                    // Readings of 82, 90 and 96 in one window notify at 82 and 96: at 90 the
                    // threshold reached is still 80, which the mark already holds.
                    if (threshold > mark.last_alerted_pct) {
                        mark.last_alerted_pct = threshold;
                        raised.push_back(
                            {join_title(snapshot.provider, window.name,
                                        " at " + format_percent_no_decimals(current->pct) + "%"),
                             current->resets_at
                                 ? "Resets " + format_local_reset_time(*current->resets_at)
                                 : std::string()});
                    }
                    break;
                }
            }
        }

        // Stored last, since storing earlier would compare the reading with itself. Inactive
        // meters are stored too, so a meter that stays inactive does not raise the reset message
        // twice.
        account.last_meters.insert_or_assign(std::string(window.kind), *current);
    }
    return raised;
}

bool limit_alerts_allowed(bool alerts, ProviderDisplay display, std::string_view provider) {
    if (!alerts) {
        return false;
    }
    switch (display) {
        case ProviderDisplay::both:
        case ProviderDisplay::auto_:
            return true;
        case ProviderDisplay::claude:
            return provider == "claude";
        case ProviderDisplay::codex:
            return provider == "codex";
    }
    // Reached only when display holds none of the values listed above.
    return false;
}

void send_limit_alerts(const std::vector<LimitNotification>& notifications,
                       std::string_view provider, const Settings& settings, UsageOutlet& outlet) {
    if (!limit_alerts_allowed(settings.alerts, settings.provider_display, provider)) {
        return;
    }
    for (const auto& n : notifications) {
        outlet.notify(n.title, n.body);
    }
}

}  // namespace vantor
