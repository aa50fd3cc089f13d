#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/providers/json_input.h"
#include "engine/snapshot.h"

namespace vantor {

inline constexpr int64_t kSessionMinutes = 300;
inline constexpr int64_t kWeeklyMinutes = 10080;

struct ClaudeExtraMeterRow {
    std::string_view key;
    std::string_view label;
};

inline constexpr std::array<ClaudeExtraMeterRow, 2> kClaudeExtraMeters{{
    {"seven_day_opus", "Opus wk"},
    {"seven_day_sonnet", "Sonnet wk"},
}};

// The usage body of the OAuth and web usage endpoints as a snapshot with status ok. Never
// fails: whatever is missing or malformed is left out. `now` is the snapshot's fetched_at and
// the instant reset grants are judged against.
UsageSnapshot parse_claude_usage(const Json& body, std::optional<std::string> plan, UtcTime now);

// What a usage answer's body gives the reading: parse_claude_usage of a JSON object; any other
// value (a number, an array, a string, null) is no usage answer at all and gives
// UnexpectedResponse "Invalid Claude usage response.", never an ok reading without windows.
Result<UsageSnapshot, ProviderError> claude_usage_snapshot(const Json& body,
                                                           std::optional<std::string> plan,
                                                           UtcTime now);

// A window object with a numeric "utilization" and an optional RFC 3339 "resets_at".
std::optional<Meter> claude_window_meter(const Json* value, int64_t window_minutes, UtcTime now);
std::optional<ExtraMeter> claude_extra_meter(const Json& body, const ClaudeExtraMeterRow& row,
                                             UtcTime now);

// Absent or null: the default; an integer 0..9: that; anything else: nothing (invalid).
std::optional<int> valid_decimal_places(const Json* value, int default_places);
// Absent or null: the default; three ASCII letters: upper-cased; anything else: nothing.
std::optional<std::string> normalize_currency(const Json* value, std::string_view default_code);

// Absent, a UTC time, or invalid.
struct OptionalTime {
    bool valid = true;
    std::optional<UtcTime> time;
};
OptionalTime parse_optional_time(const Json* value);

// A finite JSON number from 0 to 2^53 - 1.
std::optional<double> valid_amount(const Json* value);

std::optional<Spend> parse_claude_spend(const Json& body);
std::optional<ResetCredits> parse_claude_reset_credits(const Json& body, UtcTime now);

}  // namespace vantor
