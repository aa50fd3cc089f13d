#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// A UTC instant with nanosecond precision (covers 1677..2262).
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC with "Z"; a fraction only when nanoseconds are non-zero: 3, 6 or 9 digits.
std::string format_rfc3339(UtcTime t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a space for "T" are
// accepted too. Fractions longer than 9 digits are truncated. Returns nothing for anything else,
// including out-of-range fields and instants outside the representable span.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// Unix milliseconds with the fraction dropped (toward negative infinity for instants before 1970).
int64_t unix_millis(UtcTime t);
// Unix seconds with the fraction dropped (toward negative infinity).
int64_t unix_seconds(UtcTime t);
// The instant of whole Unix seconds; nothing when outside the representable span.
std::optional<UtcTime> from_unix_seconds(int64_t seconds);
// The instant of a float count of Unix seconds; nothing when not finite or out of range.
std::optional<UtcTime> from_unix_seconds_f(double seconds);

// Whole seconds from `from` to `to`, truncated toward zero.
int64_t whole_seconds_between(UtcTime from, UtcTime to);

}  // namespace vantor
