#include "base/time.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace vantor {

namespace {

using namespace std::chrono;

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) {
        return false;
    }
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Seconds representable as nanoseconds in an int64 count.
constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;

}  // namespace

std::string format_rfc3339(UtcTime t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const auto in_day = t - day;
    const auto secs = duration_cast<seconds>(in_day);
    const int64_t nanos = (in_day - secs).count();
    const hh_mm_ss<seconds> hms{secs};

    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                          static_cast<int>(hms.minutes().count()),
                          static_cast<int>(hms.seconds().count()));
    std::string out(buf, static_cast<size_t>(n));
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            n = std::snprintf(buf, sizeof buf, ".%03lld",
                              static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
        }
        out.append(buf, static_cast<size_t>(n));
    }
    out.push_back('Z');
    return out;
}

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
    int y, mo, d, h, mi, se;
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
        !digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    if (pos >= s.size()) {
        return std::nullopt;
    }
    int64_t offset_minutes = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    // A leap second (60) is read as the last nanosecond-free instant of the next second, like
    // most readers do: 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) {
        return std::nullopt;
    }
    const int64_t day_secs = sys_days{ymd}.time_since_epoch().count() * 86400LL;
    const int64_t total = day_secs + h * 3600LL + mi * 60LL + se - offset_minutes * 60;
    if (total > kMaxSeconds || total < -kMaxSeconds) {
        return std::nullopt;
    }
    return UtcTime{nanoseconds{total * 1'000'000'000LL + nanos}};
}

int64_t unix_millis(UtcTime t) {
    return floor<milliseconds>(t).time_since_epoch().count();
}

int64_t unix_seconds(UtcTime t) {
    return floor<seconds>(t).time_since_epoch().count();
}

std::optional<UtcTime> from_unix_seconds(int64_t s) {
    if (s > kMaxSeconds || s < -kMaxSeconds) {
        return std::nullopt;
    }
    return UtcTime{nanoseconds{s * 1'000'000'000LL}};
}

std::optional<UtcTime> from_unix_seconds_f(double s) {
    if (!std::isfinite(s) || s > static_cast<double>(kMaxSeconds) ||
        s < -static_cast<double>(kMaxSeconds)) {
        return std::nullopt;
    }
    const double whole = std::floor(s);
    const auto ns = static_cast<int64_t>(std::llround((s - whole) * 1e9));
    return UtcTime{nanoseconds{static_cast<int64_t>(whole) * 1'000'000'000LL + ns}};
}

int64_t whole_seconds_between(UtcTime from, UtcTime to) {
    return duration_cast<seconds>(to - from).count();
}

}  // namespace vantor
