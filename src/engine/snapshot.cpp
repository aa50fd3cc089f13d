/*
 * Maps provider errors to the status, retry class and message shown to the user, and builds the
 * basic snapshot and meter values. status_for_error and is_transient sort the same error kinds and
 * have to stay in agreement, while message_for_error adds the details carried by the error. The
 * functions keep no state, and the current time is passed in by the caller.
 */
#include "engine/snapshot.h"

#include <cmath>

#include "engine/providers/claude/endpoints.h"

namespace vantor {

// The switch has no default, so a compiler can warn when a new status lacks an id. The return
// after it covers values outside the enum.
std::string_view status_id(UsageStatus status) {
    switch (status) {
        case UsageStatus::ok:
            return "ok";
        case UsageStatus::stale:
            return "stale";
        case UsageStatus::no_credentials:
            return "no_credentials";
        case UsageStatus::auth_rejected:
            return "auth_rejected";
        case UsageStatus::error:
            return "error";
        case UsageStatus::setup_required:
            return "setup_required";
        case UsageStatus::plan_required:
            return "plan_required";
        case UsageStatus::not_installed:
            return "not_installed";
    }
    return "error";
}

UsageStatus status_for_error(ProviderErrorKind kind) {
    using K = ProviderErrorKind;
    switch (kind) {
        case K::NoCredentials:
            return UsageStatus::no_credentials;
        // An expired token counts as stale, apart from the rejected sign-ins below, which become
        // auth_rejected.
        case K::TokenExpired:
            return UsageStatus::stale;
        case K::TokenRejected:
        case K::WebSignInRejected:
            return UsageStatus::auth_rejected;
        case K::SetupRequired:
            return UsageStatus::setup_required;
        case K::PlanRequired:
            return UsageStatus::plan_required;
        case K::NotInstalled:
            return UsageStatus::not_installed;
        case K::RateLimited:
        case K::HttpStatus:
        case K::Network:
        case K::UnexpectedResponse:
        case K::CodexAccountChanged:
        case K::ClaudeSignInChanged:
            return UsageStatus::error;
    }
    return UsageStatus::error;
}

// True for exactly the kinds that status_for_error maps to UsageStatus::error. A new kind falls to
// the default and is not transient until it is listed here.
bool is_transient(ProviderErrorKind kind) {
    using K = ProviderErrorKind;
    switch (kind) {
        case K::RateLimited:
        case K::HttpStatus:
        case K::Network:
        case K::UnexpectedResponse:
        case K::CodexAccountChanged:
        case K::ClaudeSignInChanged:
            return true;
        default:
            return false;
    }
}

std::string message_for_error(const ProviderError& error, std::string_view provider) {
    using K = ProviderErrorKind;
    const std::string p(provider);
    switch (error.kind) {
        case K::NoCredentials:
            // Claude users are sent to the widget's menu. Another provider's id doubles as the
            // command to run: "codex" gives "No codex login found. Run `codex` and log in."
            if (provider == kClaude) {
                return "Sign in to see your Claude usage: right-click the widget, then Claude "
                       "account "
                       "\u2192 Connect Claude account.";
            }
            return "No " + p + " login found. Run `" + p + "` and log in.";
        case K::TokenExpired:
            return "Token expired. Run `" + p + "` to refresh it.";
        case K::TokenRejected:
            return "Token rejected. Run `" + p + "` and log in again.";
        case K::RateLimited:
            return "Rate limited by the usage endpoint.";
        case K::HttpStatus:
            return "Usage endpoint returned HTTP " + std::to_string(error.http_status) + ".";
        case K::Network:
            return "Network error: " + error.text;
        case K::UnexpectedResponse:
            return "Unexpected response: " + error.text;
        case K::SetupRequired:
            // The text is the whole message here, without a prefix, so whoever creates this error
            // must supply a complete sentence.
            return error.text;
        case K::CodexAccountChanged:
            return "Codex account updated during refresh. Retrying automatically.";
        case K::ClaudeSignInChanged:
            return "Claude sign-in changed during refresh. Retrying automatically.";
        case K::PlanRequired:
            return "Usage tracking needs a paid Claude plan (Pro, Max, Team or Enterprise). Free "
                   "accounts "
                   "don't report usage.";
        case K::WebSignInRejected:
            return claude_web_host_name() +
                   " sign-in expired or was rejected. Choose Claude account \u2192 Sign in again.";
        case K::NotInstalled:
            return (provider == kCodex ? std::string("Codex") : p) +
                   " isn't installed on this computer. Install it, then refresh. Advanced: set "
                   "VANTOR_CODEX_BIN "
                   "to its native executable.";
    }
    return "Unexpected response: unknown error";
}

// The optional parts, fetched_at among them, stay absent and extra_meters stays empty until the
// caller fills them.
UsageSnapshot empty_snapshot(std::string_view provider) {
    UsageSnapshot s;
    s.provider = std::string(provider);
    s.status = UsageStatus::ok;
    return s;
}

bool window_active(const std::optional<UtcTime>& resets_at, UtcTime now) {
    // A reset time equal to now already counts as over, so the window is inactive at that very
    // instant.
    return !resets_at || *resets_at > now;
}

Meter meter_from_percent(double pct, std::optional<UtcTime> resets_at, UtcTime now) {
    Meter m;
    m.active = window_active(resets_at, now);
    // 120 becomes 100 and -3 becomes 0. NaN is kept, so an unknown percentage does not turn into a
    // real-looking 0; the JSON form shows it as null.
    if (!std::isnan(pct)) {
        pct = pct < 0 ? 0 : (pct > 100 ? 100 : pct);
    }
    // The percentage is kept even if the window is no longer active; readers have to look at both
    // members.
    m.pct = pct;
    m.resets_at = resets_at;
    return m;
}

}  // namespace vantor
