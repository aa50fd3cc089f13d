/*
 * Tests how provider errors and raw percentages turn into what a usage snapshot reports. A table
 * maps errors to a status, a transient flag and an exact message, and further tests cover the
 * clamping and active rule of meters and the starting state of an empty snapshot. The meter tests
 * pass in the current time, so they do not depend on the system clock.
 */
#include "engine/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantor {
namespace {

using K = ProviderErrorKind;
using S = UsageStatus;

// In this table an error is transient exactly when its status is error. Rows that share a kind
// show where the provider matters: NoCredentials gives each provider its own instructions, while
// NotInstalled changes only the opening name.
TEST(ProviderErrors, StatusTransienceAndMessage) {
    struct Case {
        ProviderError error;
        const char* provider;
        S status;
        bool transient;
        const char* message;
    } cases[] = {
        {ProviderError::of(K::NoCredentials), "claude", S::no_credentials, false,
         "Sign in to see your Claude usage: right-click the widget, then Claude account \u2192 "
         "Connect Claude account."},
        {ProviderError::of(K::NoCredentials), "codex", S::no_credentials, false,
         "No codex login found. Run `codex` and log in."},
        {ProviderError::of(K::TokenExpired), "claude", S::stale, false,
         "Token expired. Run `claude` to refresh it."},
        {ProviderError::of(K::TokenRejected), "codex", S::auth_rejected, false,
         "Token rejected. Run `codex` and log in again."},
        {ProviderError::rate_limited(30), "claude", S::error, true,
         "Rate limited by the usage endpoint."},
        {ProviderError::http(503), "codex", S::error, true, "Usage endpoint returned HTTP 503."},
        {ProviderError::network("timed out"), "claude", S::error, true, "Network error: timed out"},
        {ProviderError::unexpected("bad body"), "codex", S::error, true,
         "Unexpected response: bad body"},
        {ProviderError::setup_required("Do this."), "claude", S::setup_required, false, "Do this."},
        {ProviderError::of(K::CodexAccountChanged), "codex", S::error, true,
         "Codex account updated during refresh. Retrying automatically."},
        {ProviderError::of(K::ClaudeSignInChanged), "claude", S::error, true,
         "Claude sign-in changed during refresh. Retrying automatically."},
        {ProviderError::of(K::PlanRequired), "claude", S::plan_required, false,
         "Usage tracking needs a paid Claude plan (Pro, Max, Team or Enterprise). Free accounts "
         "don't report usage."},
        {ProviderError::of(K::WebSignInRejected), "claude", S::auth_rejected, false,
         "claude.ai sign-in expired or was rejected. Choose Claude account \u2192 Sign in again."},
        {ProviderError::of(K::NotInstalled), "codex", S::not_installed, false,
         "Codex isn't installed on this computer. Install it, then refresh. Advanced: set "
         "VANTOR_CODEX_BIN to its "
         "native executable."},
        {ProviderError::of(K::NotInstalled), "claude", S::not_installed, false,
         "claude isn't installed on this computer. Install it, then refresh. Advanced: set "
         "VANTOR_CODEX_BIN to its "
         "native executable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.error.kind));
        // Status and transience depend on the kind alone. The message needs the whole error, for
        // example the 503 of an HTTP failure or the text of a network error.
        EXPECT_EQ(status_for_error(c.error.kind), c.status);
        EXPECT_EQ(is_transient(c.error.kind), c.transient);
        EXPECT_EQ(message_for_error(c.error, c.provider), c.message);
    }
}

TEST(MeterFromPercent, ClampsAndAppliesTheActiveRule) {
    const UtcTime now = *parse_rfc3339("2025-06-01T12:00:00Z");
    EXPECT_EQ(meter_from_percent(-3, std::nullopt, now).pct, 0);
    EXPECT_EQ(meter_from_percent(250, std::nullopt, now).pct, 100);
    // NaN is unequal even to itself, so isnan is needed. The clamp must pass it through rather
    // than turn it into 0 or 100.
    EXPECT_TRUE(std::isnan(meter_from_percent(NAN, std::nullopt, now).pct));
    EXPECT_EQ(meter_from_percent(42.5, std::nullopt, now).pct, 42.5);

    // A meter without a reset time is active. With one, the reset must lie strictly after now: one
    // nanosecond is enough, equality is not.
    EXPECT_TRUE(meter_from_percent(1, std::nullopt, now).active);
    EXPECT_FALSE(meter_from_percent(1, now, now).active);  // resetting exactly now is over
    EXPECT_TRUE(meter_from_percent(1, now + std::chrono::nanoseconds(1), now).active);
    EXPECT_FALSE(meter_from_percent(1, now - std::chrono::seconds(1), now).active);
    // The window length stays unset even when a reset time is given, so it has to be filled in
    // separately.
    EXPECT_FALSE(meter_from_percent(1, now, now).window_minutes.has_value());
}

TEST(EmptySnapshot, OnlyProviderAndOk) {
    const UsageSnapshot s = empty_snapshot("codex");
    EXPECT_EQ(s.provider, "codex");
    EXPECT_EQ(s.status, S::ok);
    // Comparing with a default object that has only its provider set catches a field that
    // empty_snapshot fills with something else.
    UsageSnapshot expected;
    expected.provider = "codex";
    EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace vantor
