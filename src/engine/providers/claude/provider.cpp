#include "engine/providers/claude/provider.h"

#include <algorithm>
#include <limits>

#include "engine/account.h"
#include "engine/providers/claude/usage.h"
#include "engine/providers/claude/web_road.h"
#include "engine/url.h"

namespace vantor {

namespace {

constexpr std::string_view kBetaHeader = "oauth-2025-04-20";


}  // namespace

ClaudeProvider::ClaudeProvider(ClaudeContext context, std::shared_ptr<CookieReader> cookies)
    : context_(std::move(context)) {
    state_.cookies = std::move(cookies);
}

std::string_view ClaudeProvider::provider() const {
    return kClaude;
}

void ClaudeProvider::clear_account() {
    state_.account.reset();
}

std::optional<Account> ClaudeProvider::account() const {
    return state_.account;
}

Result<UsageSnapshot, ProviderError> ClaudeProvider::read(ClaudeSource source) {
    return fetch_claude(state_, source, context_);
}

// ---------------------------------------------------------------------------------------------
// Credential phase

Result<ClaudeCredential, ProviderError> select_credential(
    ClaudeProviderState& state, const std::vector<ClaudeCredential>& candidates,
    const std::optional<ProviderError>& keychain_error, UtcTime now) {
    const int64_t threshold = std::max<int64_t>(unix_millis(now), 0) + kExpiryMarginMs;
    state.current.reset();
    const ClaudeCredential* chosen = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.expires_at <= threshold) {
            continue;
        }
        if (chosen == nullptr || candidate.expires_at > chosen->expires_at) {
            chosen = &candidate;
        }
    }
    if (chosen == nullptr) {
        if (keychain_error) {
            return *keychain_error;
        }
        return ProviderError::of(candidates.empty() ? ProviderErrorKind::NoCredentials
                                                    : ProviderErrorKind::TokenExpired);
    }
    if (state.rejected_tokens.contains(chosen->access_token)) {
        return ProviderError::of(ProviderErrorKind::TokenRejected);
    }
    state.current = *chosen;
    return *chosen;
}

Result<ClaudeCredential, ProviderError> claude_credential_phase(ClaudeProviderState& state,
                                                                const ClaudeContext& context) {
    std::vector<ClaudeCredential> candidates;
    for (const auto& path : credential_paths(context.env)) {
        if (auto credential = read_credential_file(path)) {
            candidates.push_back(std::move(*credential));
        }
    }
    KeychainOutcome keychain = read_keychain_password(
        keychain_service_name(context.env), context.keychain_tool, context.keychain_timeout);
    if (keychain.credential) {
        candidates.push_back(std::move(*keychain.credential));
    }
    return select_credential(state, candidates, keychain.error, context.clock->now_utc());
}

// ---------------------------------------------------------------------------------------------
// Reading

ProviderResult fetch_claude(ClaudeProviderState& state, ClaudeSource source,
                            const ClaudeContext& context) {
    switch (source) {
        case ClaudeSource::disconnected:
            return ProviderError::of(ProviderErrorKind::NoCredentials);
        case ClaudeSource::web:
            return fetch_claude_web(state, context);
        case ClaudeSource::auto_:
        case ClaudeSource::code:
            break;
    }

    auto phase = claude_credential_phase(state, context);
    if (!phase) {
        if (source == ClaudeSource::code) {
            return std::move(phase).error();
        }
        auto session = load_web_session(state, context);
        if (!session) {
            return std::move(session).error();
        }
        if (!session->has_value()) {
            return std::move(phase).error();
        }
        return fetch_claude_web(state, context);
    }
    const ClaudeCredential credential = std::move(phase).value();

    Account account = fetch_claude_profile(state.client, context.api_base, credential.access_token);
    state.account = account;

    VersionProbeOptions probe{context.env, context.clock, context.version_probe_budget};
    const auto user_agent =
        claude_code_user_agent(state.version_cache, credential.source_path, probe);

    const HttpRequest request = claude_oauth_request(state.client, context.api_base,
                                                     "/api/oauth/usage", credential.access_token);
    auto response = send_claude_usage_request(state.client, request, user_agent,
                                              context.usage_budget, *context.clock);
    if (!response) {
        return std::move(response).error();
    }
    auto body = classify_usage_response(state, *response);
    if (!body) {
        return std::move(body).error();
    }
    auto snapshot =
        claude_usage_snapshot(*body, credential.subscription_type, context.clock->now_utc());
    if (snapshot) {
        snapshot->account = std::move(account);
    }
    return snapshot;
}

// ---------------------------------------------------------------------------------------------
// OAuth requests

HttpRequest claude_oauth_request(const HttpClient& client, const std::string& base,
                                 std::string_view path, std::string_view access_token) {
    HttpRequest request = client.get(base + std::string(path));
    request.set_header("authorization", "Bearer " + std::string(access_token), true);
    request.set_header("anthropic-beta", kBetaHeader);
    return request;
}

Account build_claude_account(const Json& account_id, const Json& email, const Json& organization,
                             std::string_view source) {
    const auto id = clean_display_text(account_id);
    const auto org_id = organization.is_object()
                            ? clean_display_text(member_or_null(organization, "uuid"))
                            : std::nullopt;
    Account account;
    if (id && org_id) {
        account.key = account_key(kClaude, *id, *org_id);
    }
    account.scope_verified = account.key.has_value();
    if (auto mail = clean_display_text(email)) {
        account.label = mask_email(mail).value_or("Account unavailable");
    } else if (id) {
        account.label = "Account \u00b7 " + text_suffix(*id);
    } else {
        account.label = "Account unavailable";
    }
    if (auto name = organization.is_object()
                        ? clean_display_text(member_or_null(organization, "name"))
                        : std::nullopt) {
        account.workspace = std::move(name);
    } else if (org_id) {
        account.workspace = "Workspace \u00b7 " + text_suffix(*org_id);
    }
    account.source = std::string(source);
    return account;
}

Account fetch_claude_profile(const HttpClient& client, const std::string& base,
                             std::string_view access_token) {
    static const Json kNull;
    Json body;
    auto response =
        client.send(claude_oauth_request(client, base, "/api/oauth/profile", access_token));
    if (response && response->status() >= 200 && response->status() <= 299) {
        if (auto parsed = read_json_body(*response)) {
            body = std::move(parsed).value();
        }
    }
    const Json& account = member_or_null(body, "account");
    return build_claude_account(member_or_null(account, "uuid"), member_or_null(account, "email"),
                                member_or_null(body, "organization"), kClaudeCodeSource);
}

Result<HttpResponse, ProviderError> send_with_deadline(const HttpClient& client,
                                                       HttpRequest request, MonoTime deadline,
                                                       const Clock& clock) {
    const auto left = deadline - clock.now_mono();
    if (left <= MonoTime::duration::zero()) {
        return ProviderError::network("Claude usage request timed out.");
    }
    request.set_header("cache-control", "no-cache, no-store");
    request.set_timeout(std::chrono::ceil<std::chrono::milliseconds>(left));
    auto response = client.send(request);
    if (!response) {
        return ProviderError::network("Could not fetch Claude usage.");
    }
    return std::move(response).value();
}

bool is_challenge(const HttpResponse& response) {
    if (response.header("cf-mitigated") == "challenge") {
        return true;
    }
    const auto type = response.header("content-type");
    return type && is_visible_ascii(*type) &&
           ascii_lower(*type).find("text/html") != std::string::npos;
}

Result<HttpResponse, ProviderError> send_claude_usage_request(
    const HttpClient& client, const HttpRequest& request,
    const std::optional<std::string>& user_agent, std::chrono::milliseconds budget,
    const Clock& clock) {
    const MonoTime deadline = clock.now_mono() + budget;
    auto first = request.try_clone();
    if (!first) {
        return ProviderError::setup_required("Could not prepare Claude usage request.");
    }
    first->append_query("cedar_ember", "1");
    if (user_agent) {
        first->set_header("user-agent", *user_agent);
    }
    auto response = send_with_deadline(client, std::move(*first), deadline, clock);
    if (!response) {
        return response;
    }
    const uint16_t status = response->status();
    if ((status == 400 || status == 403) && !is_challenge(*response)) {
        { HttpResponse dropped = std::move(response).value(); }  // closed unread
        return send_with_deadline(client, request, deadline, clock);
    }
    return response;
}

ProviderError usage_too_large_error() {
    return ProviderError::unexpected("Claude usage response is too large.");
}

Result<Json, ProviderError> read_json_body(HttpResponse& response) {
    if (auto length = response.content_length(); length && *length > kBodyCap) {
        return usage_too_large_error();
    }
    auto body = response.read_body(kBodyCap);
    if (!body) {
        if (body.error().too_large) {
            return usage_too_large_error();
        }
        return ProviderError::network("Could not read Claude usage response.");
    }
    auto value = parse_json_limited(*body);
    if (!value) {
        return ProviderError::unexpected("Invalid Claude usage response.");
    }
    return std::move(*value);
}

std::optional<int64_t> parse_retry_after(const std::optional<std::string>& value) {
    if (!value || !is_visible_ascii(*value)) {
        return std::nullopt;
    }
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    uint64_t seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (seconds > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            return std::nullopt;  // beyond 64 bits
        }
        seconds = seconds * 10 + d;
    }
    // The error keeps signed seconds; a wait that long is forever either way.
    return static_cast<int64_t>(
        std::min<uint64_t>(seconds, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}

ProviderError rate_limited_error(const HttpResponse& response) {
    return ProviderError::rate_limited(parse_retry_after(response.header("retry-after")));
}

Result<Json, ProviderError> classify_usage_response(ClaudeProviderState& state,
                                                    HttpResponse& response) {
    const uint16_t status = response.status();
    switch (status) {
        case 200:
            return read_json_body(response);
        case 401:
        case 403:
            if (state.current) {
                state.rejected_tokens.add(state.current->access_token);
                state.current.reset();
            }
            state.account.reset();
            return ProviderError::of(ProviderErrorKind::TokenRejected);
        case 429:
            return rate_limited_error(response);
        default:
            return ProviderError::http(status);
    }
}

}  // namespace vantor
