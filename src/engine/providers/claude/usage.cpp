#include "engine/providers/claude/usage.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace vantor {

namespace {

constexpr double kMaxAmount = 9007199254740991.0;  // 2^53 - 1
constexpr size_t kMaxGrants = 200;
constexpr uint64_t kMaxResets = 50;

bool is_true(const Json* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

double power_of_ten(int places) {
    return std::pow(10.0, static_cast<double>(places));
}

std::optional<Spend> first_form(const Json& spend) {
    const Json* used = json_member(spend, "used");
    const Json* limit = json_member(spend, "limit");
    const auto places_used = valid_decimal_places(json_member(used, "exponent"), 2);
    if (!places_used) {
        return std::nullopt;
    }
    const auto places_limit = valid_decimal_places(json_member(limit, "exponent"), *places_used);
    if (!places_limit) {
        return std::nullopt;
    }
    const auto currency_used = normalize_currency(json_member(used, "currency"), "USD");
    if (!currency_used) {
        return std::nullopt;
    }
    const auto currency_limit = normalize_currency(json_member(limit, "currency"), *currency_used);
    if (!currency_limit || *currency_limit != *currency_used) {
        return std::nullopt;
    }
    const auto used_amount = valid_amount(json_member(used, "amount_minor"));
    const auto limit_amount = valid_amount(json_member(limit, "amount_minor"));
    if (!used_amount || !limit_amount) {
        return std::nullopt;
    }
    return Spend{*used_amount / power_of_ten(*places_used),
                 *limit_amount / power_of_ten(*places_limit), *currency_used};
}

std::optional<Spend> second_form(const Json& extra) {
    const auto places = valid_decimal_places(json_member(extra, "decimal_places"), 2);
    if (!places) {
        return std::nullopt;
    }
    const auto used = valid_amount(json_member(extra, "used_credits"));
    const auto limit = valid_amount(json_member(extra, "monthly_limit"));
    if (!used || !limit) {
        return std::nullopt;
    }
    const auto currency = normalize_currency(json_member(extra, "currency"), "USD");
    if (!currency) {
        return std::nullopt;
    }
    const double scale = power_of_ten(*places);
    return Spend{*used / scale, *limit / scale, *currency};
}

}  // namespace

std::optional<Meter> claude_window_meter(const Json* value, int64_t window_minutes, UtcTime now) {
    const Json* utilization = json_member(value, "utilization");
    if (utilization == nullptr || !utilization->is_number()) {
        return std::nullopt;
    }
    std::optional<UtcTime> resets_at;
    const Json* reset = json_member(value, "resets_at");
    if (reset != nullptr && reset->is_string()) {
        resets_at = parse_rfc3339(reset->get_ref<const std::string&>());
    }
    Meter meter = meter_from_percent(utilization->get<double>(), resets_at, now);
    meter.window_minutes = window_minutes;
    return meter;
}

std::optional<ExtraMeter> claude_extra_meter(const Json& body, const ClaudeExtraMeterRow& row,
                                             UtcTime now) {
    auto meter = claude_window_meter(json_member(body, row.key), kWeeklyMinutes, now);
    if (!meter) {
        return std::nullopt;
    }
    return ExtraMeter{std::string(row.label), meter->pct, meter->resets_at, meter->active,
                      meter->window_minutes};
}

std::optional<int> valid_decimal_places(const Json* value, int default_places) {
    if (value == nullptr || value->is_null()) {
        return default_places;
    }
    const auto places = json_uint64(value);
    if (!places || *places > 9) {
        return std::nullopt;
    }
    return static_cast<int>(*places);
}

std::optional<std::string> normalize_currency(const Json* value, std::string_view default_code) {
    if (value == nullptr || value->is_null()) {
        return std::string(default_code);
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    std::string code = value->get<std::string>();
    if (code.size() != 3) {
        return std::nullopt;
    }
    for (char& c : code) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || !std::isalpha(u)) {
            return std::nullopt;
        }
        c = static_cast<char>(std::toupper(u));
    }
    return code;
}

OptionalTime parse_optional_time(const Json* value) {
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (value->is_string()) {
        if (auto t = parse_rfc3339(value->get_ref<const std::string&>())) {
            return {true, t};
        }
    }
    return {false, std::nullopt};
}

std::optional<double> valid_amount(const Json* value) {
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto v = value->get<uint64_t>();
        return v <= static_cast<uint64_t>(kMaxAmount) ? std::optional(static_cast<double>(v))
                                                      : std::nullopt;
    }
    if (value->is_number_integer()) {
        const auto v = value->get<int64_t>();
        return v >= 0 && v <= static_cast<int64_t>(kMaxAmount)
                   ? std::optional(static_cast<double>(v))
                   : std::nullopt;
    }
    const double v = value->get<double>();
    if (!std::isfinite(v) || v < 0 || v > kMaxAmount) {
        return std::nullopt;
    }
    return v == 0 ? 0.0 : v;  // minus zero counts as zero
}

std::optional<Spend> parse_claude_spend(const Json& body) {
    const Json* spend = json_member(body, "spend");
    if (is_true(json_member(spend, "enabled"))) {
        return first_form(*spend);
    }
    const Json* extra = json_member(body, "extra_usage");
    if (is_true(json_member(extra, "is_enabled"))) {
        return second_form(*extra);
    }
    return std::nullopt;
}

std::optional<ResetCredits> parse_claude_reset_credits(const Json& body, UtcTime now) {
    const Json* reset = json_member(body, "cedar_ember");
    const Json* grants = json_member(reset, "grants");
    if (!is_true(json_member(reset, "eligible")) || grants == nullptr || !grants->is_array() ||
        grants->size() > kMaxGrants) {
        return std::nullopt;
    }
    ResetCredits out;
    out.credits.emplace();
    uint64_t total = 0;
    for (const Json& grant : *grants) {
        if (!grant.is_object()) {
            return std::nullopt;
        }
        const auto left = json_uint64(json_member(grant, "resets_left"));
        if (!left || *left > kMaxResets) {
            return std::nullopt;
        }
        const Json* total_member = json_member(grant, "resets_total");
        if (total_member != nullptr && !total_member->is_null()) {
            const auto grant_total = json_uint64(total_member);
            if (!grant_total || *grant_total < *left) {
                return std::nullopt;
            }
        }
        const Json* paused = json_member(grant, "paused");
        if (paused == nullptr || !paused->is_boolean()) {
            return std::nullopt;
        }
        const Json* ends_member = json_member(grant, "ends_at");
        const OptionalTime starts = parse_optional_time(json_member(grant, "starts_at"));
        const OptionalTime ends = parse_optional_time(ends_member);
        if (!starts.valid || !ends.valid) {
            return std::nullopt;
        }
        if (starts.time && ends.time && *ends.time <= *starts.time) {
            return std::nullopt;
        }
        if (*left == 0 || paused->get<bool>()) {
            continue;
        }
        if (starts.time && *starts.time > now) {
            continue;  // not started yet
        }
        if (ends.time && *ends.time <= now) {
            continue;  // expired
        }
        if (total + *left > kMaxResets) {
            return std::nullopt;
        }
        for (uint64_t i = 0; i < *left; ++i) {
            out.credits->push_back(ResetCredit{"Limit reset", ends.time, ends_member != nullptr});
        }
        total += *left;
    }
    out.available_count = total;
    return out;
}

UsageSnapshot parse_claude_usage(const Json& body, std::optional<std::string> plan, UtcTime now) {
    UsageSnapshot s = empty_snapshot(kClaude);
    for (const auto& row : kClaudeExtraMeters) {
        if (auto meter = claude_extra_meter(body, row, now)) {
            s.extra_meters.push_back(std::move(*meter));
        }
    }
    s.session = claude_window_meter(json_member(body, "five_hour"), kSessionMinutes, now);
    s.weekly = claude_window_meter(json_member(body, "seven_day"), kWeeklyMinutes, now);
    s.spend = parse_claude_spend(body);
    s.reset_credits = parse_claude_reset_credits(body, now);
    s.plan = std::move(plan);
    s.fetched_at = now;
    return s;
}

Result<UsageSnapshot, ProviderError> claude_usage_snapshot(const Json& body,
                                                           std::optional<std::string> plan,
                                                           UtcTime now) {
    if (!body.is_object()) {
        return ProviderError::unexpected("Invalid Claude usage response.");
    }
    return parse_claude_usage(body, std::move(plan), now);
}

}  // namespace vantor
