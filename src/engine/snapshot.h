#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace vantor {

inline constexpr std::string_view kClaude = "claude";
inline constexpr std::string_view kCodex = "codex";

enum class UsageStatus : uint8_t {
    ok = 0,
    stale = 1,
    no_credentials = 2,
    auth_rejected = 3,
    error = 4,
    setup_required = 5,
    plan_required = 6,
    not_installed = 7,
};

// The JSON id of a status ("ok", "stale", ...).
std::string_view status_id(UsageStatus status);

// One usage window.
struct Meter {
    double pct = 0;
    std::optional<UtcTime> resets_at;
    bool active = true;
    std::optional<int64_t> window_minutes;
    bool operator==(const Meter&) const = default;
};

// A further, labelled usage window.
struct ExtraMeter {
    std::string label;
    double pct = 0;
    std::optional<UtcTime> resets_at;
    bool active = true;
    std::optional<int64_t> window_minutes;
    bool operator==(const ExtraMeter&) const = default;
};

struct TrendPoint {
    int64_t unix_ms = 0;
    double pct = 0;
    bool operator==(const TrendPoint&) const = default;
};

// Chart, rate and run-out forecast of one window, learnt from the account's history.
struct Trend {
    std::vector<TrendPoint> points;
    UtcTime window_start{};
    UtcTime resets_at{};
    std::optional<double> rate_per_hour;
    int64_t observed_minutes = 0;
    int64_t required_minutes = 0;
    uint64_t sample_count = 0;
    std::optional<UtcTime> full_at;
    std::optional<double> pct_at_reset;
    bool operator==(const Trend&) const = default;
};

struct Spend {
    double used = 0;
    double limit = 0;
    std::string currency;
    bool operator==(const Spend&) const = default;
};

struct ResetCredit {
    std::optional<std::string> title;
    std::optional<UtcTime> expires_at;
    bool expiry_known = false;
    bool operator==(const ResetCredit&) const = default;
};

struct ResetCredits {
    uint64_t available_count = 0;
    // Absent: the provider did not list the credits (not the same as an empty list).
    std::optional<std::vector<ResetCredit>> credits;
    bool operator==(const ResetCredits&) const = default;
};

struct Account {
    std::string label;
    std::optional<std::string> workspace;
    std::string source;
    bool scope_verified = false;
    // The account key; never written to JSON. Present exactly when scope_verified.
    std::optional<std::string> key;
    bool operator==(const Account&) const = default;
};

// One provider's reading, fields in the order of its JSON form.
struct UsageSnapshot {
    std::string provider;
    UsageStatus status = UsageStatus::ok;
    std::optional<std::string> message;
    std::optional<Account> account;
    std::optional<Meter> session;
    std::optional<Meter> weekly;
    std::optional<Trend> session_trend;
    std::optional<Trend> weekly_trend;
    std::vector<ExtraMeter> extra_meters;
    std::optional<Spend> spend;
    std::optional<ResetCredits> reset_credits;
    std::optional<std::string> plan;
    std::optional<UtcTime> fetched_at;
    bool operator==(const UsageSnapshot&) const = default;
};

enum class ProviderErrorKind : uint16_t {
    NoCredentials = 0,
    TokenExpired = 1,
    TokenRejected = 2,
    RateLimited = 3,
    HttpStatus = 4,
    Network = 5,
    UnexpectedResponse = 6,
    SetupRequired = 7,
    CodexAccountChanged = 8,
    ClaudeSignInChanged = 9,
    PlanRequired = 10,
    WebSignInRejected = 11,
    NotInstalled = 12,
};

// What a provider returns instead of a snapshot. The payload depends on the kind:
// http_status for HttpStatus, retry_after for RateLimited, text for Network,
// UnexpectedResponse and SetupRequired.
struct ProviderError {
    ProviderErrorKind kind = ProviderErrorKind::UnexpectedResponse;
    uint16_t http_status = 0;
    std::optional<int64_t> retry_after;  // whole seconds
    std::string text;

    static ProviderError of(ProviderErrorKind kind) { return ProviderError{kind, 0, {}, {}}; }
    static ProviderError http(uint16_t status) {
        return ProviderError{ProviderErrorKind::HttpStatus, status, {}, {}};
    }
    static ProviderError rate_limited(std::optional<int64_t> retry_after) {
        return ProviderError{ProviderErrorKind::RateLimited, 0, retry_after, {}};
    }
    static ProviderError network(std::string text) {
        return ProviderError{ProviderErrorKind::Network, 0, {}, std::move(text)};
    }
    static ProviderError unexpected(std::string text) {
        return ProviderError{ProviderErrorKind::UnexpectedResponse, 0, {}, std::move(text)};
    }
    static ProviderError setup_required(std::string text) {
        return ProviderError{ProviderErrorKind::SetupRequired, 0, {}, std::move(text)};
    }
    bool operator==(const ProviderError&) const = default;
};

// What a provider answers for one reading.
using ProviderResult = Result<UsageSnapshot, ProviderError>;

UsageStatus status_for_error(ProviderErrorKind kind);
bool is_transient(ProviderErrorKind kind);
// The user-facing message of an error for a provider id. The web sign-in text names the
// Claude web host (claude_web_host_name()).
std::string message_for_error(const ProviderError& error, std::string_view provider);

// The snapshot with only a provider id and status ok.
UsageSnapshot empty_snapshot(std::string_view provider);

// The active rule: no reset time, or a reset time strictly after now.
bool window_active(const std::optional<UtcTime>& resets_at, UtcTime now);

// Clamps to 0..100 (NaN stays NaN) and applies the active rule; window_minutes absent.
Meter meter_from_percent(double pct, std::optional<UtcTime> resets_at, UtcTime now);

// Records are plain values; these are the deep copies the rest of the program asks for.
inline UsageSnapshot clone_snapshot(const UsageSnapshot& s) {
    return s;
}
inline Account clone_account(const Account& a) {
    return a;
}

}  // namespace vantor
