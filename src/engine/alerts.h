#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings.h"
#include "engine/snapshot.h"
#include "base/time.h"

namespace vantor {

class UsageOutlet;

// Per window kind: the highest threshold already announced in the window `window_key`.
struct ThresholdMark {
    std::optional<int64_t> window_key;
    double last_alerted_pct = 0;  // 0, 80 or 95
    bool operator==(const ThresholdMark&) const = default;
};

// What one account's earlier readings said, by window kind ("session", "weekly").
struct AlertMemory {
    std::map<std::string, Meter, std::less<>> last_meters;
    std::map<std::string, ThresholdMark, std::less<>> thresholds;
};

// Alert memory per account key, at most this many accounts; lives with its refresh task.
using AlertMemoryMap = std::map<std::string, AlertMemory, std::less<>>;
inline constexpr size_t kAlertMemoryAccounts = 32;

struct LimitNotification {
    std::string title;
    std::string body;
    bool operator==(const LimitNotification&) const = default;
};

// The reset time rounded to the nearest 5 minutes (halfway up), in 5-minute units since the
// Unix epoch, so that readings of one window agree although its reported reset time drifts.
std::optional<int64_t> alert_window_key(const std::optional<UtcTime>& resets_at);

// "%a %-I:%M %p" in the local time zone with English weekday and AM/PM ("Tue 3:05 PM"),
// whatever the locale.
std::string format_local_reset_time(UtcTime t);

// Compares the reading's session and weekly windows with what the account's memory saw before
// and updates it; yields the notifications in the order raised.
std::vector<LimitNotification> evaluate_limit_alerts(AlertMemoryMap& memory,
                                                     std::string_view account_key,
                                                     const UsageSnapshot& snapshot);

// Alerts on, and the provider display "both", "auto" or that provider.
bool limit_alerts_allowed(bool alerts, ProviderDisplay display, std::string_view provider);

// Shows the notifications in order when `settings` allow it (alerts on, the provider shown);
// otherwise drops them. Failures are ignored.
void send_limit_alerts(const std::vector<LimitNotification>& notifications,
                       std::string_view provider, const Settings& settings, UsageOutlet& outlet);

}  // namespace vantor
