/*
 * Checks that instants convert to and from RFC 3339 text and Unix numbers. A helper builds each
 * instant from seconds and nanoseconds, tables pair an input with its expected result, and
 * std::nullopt marks input that must be refused.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantor {
namespace {

using namespace std::chrono;

// With negative secs, nanos still counts forward: at(-1, 500'000'000) is half a second before
// 1970.
UtcTime at(int64_t secs, int64_t nanos = 0) {
    return UtcTime{nanoseconds{secs * 1'000'000'000LL + nanos}};
}

TEST(Rfc3339, FormatsFractionDigits) {
    const int64_t base = 1748779200;  // 2025-06-01T12:00:00Z
    struct Case {
        int64_t nanos;
        const char* want;
    } cases[] = {
        {0, "2025-06-01T12:00:00Z"},
        {250'000'000, "2025-06-01T12:00:00.250Z"},
        {120'000'000, "2025-06-01T12:00:00.120Z"},
        {1'500'000, "2025-06-01T12:00:00.001500Z"},
        {7, "2025-06-01T12:00:00.000000007Z"},
    };
    // The expected fraction has 0, 3, 6 or 9 digits, the fewest that hold the value: 1.5 ms gives
    // .001500.
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(at(base, c.nanos)), c.want);
    }
    EXPECT_EQ(format_rfc3339(at(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_rfc3339(at(-1, 500'000'000)), "1969-12-31T23:59:59.500Z");
}

TEST(Rfc3339, Parses) {
    const int64_t base = 1748779200;
    struct Case {
        const char* text;
        std::optional<UtcTime> want;
    } cases[] = {
        {"2025-06-01T12:00:00Z", at(base)},
        {"2025-06-01t12:00:00z", at(base)},
        {"2025-06-01 12:00:00Z", at(base)},
        {"2025-06-01T14:30:00+02:30", at(base)},
        {"2025-06-01T11:00:00-01:00", at(base)},
        {"2025-06-01T12:00:00.5Z", at(base, 500'000'000)},
        {"2025-06-01T12:00:00.123456789123Z", at(base, 123'456'789)},
        {"2025-06-01T12:00:00", std::nullopt},
        {"2025-06-01T12:00:00.Z", std::nullopt},
        {"2025-02-30T12:00:00Z", std::nullopt},
        {"2025-06-01T24:00:00Z", std::nullopt},
        {"2025-06-01T12:00:00+2:00", std::nullopt},
        {"2025-06-01T12:00:00Zjunk", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},  // past the representable span
        {"", std::nullopt},
        {"2025-6-1T12:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        // An offset is subtracted, so 14:30 at +02:30 is 12:00Z. Digits past the ninth are
        // dropped, not rounded.
        EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
    }
}

TEST(UnixConversions, TruncateAndRejectOutOfRange) {
    EXPECT_EQ(unix_millis(at(1, 999'999)), 1000);
    EXPECT_EQ(unix_millis(at(-1, 500'000'000)), -500);
    EXPECT_EQ(from_unix_seconds(1748779200), at(1748779200));
    // INT64_MAX seconds overflow a 64-bit count of nanoseconds.
    EXPECT_EQ(from_unix_seconds(INT64_MAX), std::nullopt);
    EXPECT_EQ(from_unix_seconds_f(1.5), at(1, 500'000'000));
    EXPECT_EQ(from_unix_seconds_f(std::nan("")), std::nullopt);
    // The exact gap is -1.999999999 s, cut toward zero to -1; rounding down would give -2.
    EXPECT_EQ(whole_seconds_between(at(10), at(8, 1)), -1);
}

}  // namespace
}  // namespace vantor
