#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "engine/providers/claude/endpoints.h"
#include "engine/http_client.h"
#include "engine/providers/claude/code_version.h"
#include "engine/providers/claude/cookie_reader.h"
#include "engine/providers/claude/credentials.h"
#include "engine/providers/env_lookup.h"
#include "engine/providers/json_input.h"
#include "engine/refresh.h"
#include "engine/settings.h"
#include "engine/snapshot.h"

namespace vantor {

// The Claude provider's memory across readings. Owned by the Claude refresh task, which hands it
// to every fetch_claude call; nothing in it is locked.
struct ClaudeProviderState {
    // The credential chosen by the latest credential phase.
    std::optional<ClaudeCredential> current;
    // Tokens the usage endpoint answered with 401 or 403; never sent again while the program runs.
    RejectedTokens rejected_tokens;
    // The account identified during the latest reading; the refresh task empties it before each
    // call and reads it after a failed one.
    std::optional<Account> account;
    HttpClient client = http_client();
    std::optional<CodeVersionCache> version_cache;
    // The sign-in store the web road reads, set at setup; null: never a web session.
    std::shared_ptr<CookieReader> cookies;
};

inline constexpr std::chrono::milliseconds kUsageBudget{15000};
inline constexpr size_t kBodyCap = 1048576;
inline constexpr int64_t kExpiryMarginMs = 60000;
inline constexpr std::string_view kClaudeCodeSource = "Claude Code login";

// Everything a reading looks at besides the state, so a reading runs headless in tests. Every
// time limit has its production value by default.
struct ClaudeContext {
    EnvLookup env = process_env();
    const Clock* clock = &system_clock();
    // The Claude API host (VANTOR_CLAUDE_API_BASE may point it at a loopback server).
    std::string api_base = claude_api_base();
    // The Claude web host (VANTOR_CLAUDE_WEB_BASE likewise).
    std::string web_base = claude_web_base();
    std::filesystem::path keychain_tool{kKeychainTool};
    std::chrono::milliseconds keychain_timeout = kKeychainTimeout;
    std::chrono::milliseconds usage_budget = kUsageBudget;
    std::chrono::milliseconds version_probe_budget = kVersionProbeBudget;
};

// One Claude reading by the source: the OAuth road for auto and code (auto falls back to the web
// road when no Claude Code login is usable), the web road for web, NoCredentials for
// disconnected (which touches no file, process or server).
ProviderResult fetch_claude(ClaudeProviderState& state, ClaudeSource source,
                            const ClaudeContext& context = {});

// The Claude provider as its refresh task reads it: fetch_claude over the state it keeps between
// readings, which fills the account slot itself.
class ClaudeProvider : public UsageReader {
  public:
    // `cookies` is the sign-in store the web road reads; without it there is no web session.
    explicit ClaudeProvider(ClaudeContext context = {}, std::shared_ptr<CookieReader> cookies = {});
    std::string_view provider() const override;  // kClaude
    void clear_account() override;
    std::optional<Account> account() const override;
    Result<UsageSnapshot, ProviderError> read(ClaudeSource source) override;

  private:
    ClaudeProviderState state_;
    ClaudeContext context_;
};

// Credential phase: every credentials file, then the Keychain item, then the selection.
Result<ClaudeCredential, ProviderError> claude_credential_phase(ClaudeProviderState& state,
                                                                const ClaudeContext& context);

// Picks the candidate with the latest expiry beyond now + 60 s (the earlier one on a tie) and
// makes it `current`; a rejected token ends the phase with TokenRejected.
Result<ClaudeCredential, ProviderError> select_credential(
    ClaudeProviderState& state, const std::vector<ClaudeCredential>& candidates,
    const std::optional<ProviderError>& keychain_error, UtcTime now);

// --- OAuth requests

// GET {base}/api/oauth/profile and /api/oauth/usage with the bearer token (sensitive) and
// anthropic-beta.
HttpRequest claude_oauth_request(const HttpClient& client, const std::string& base,
                                 std::string_view path, std::string_view access_token);

// The account behind the token; every failure gives the account of nothing known.
Account fetch_claude_profile(const HttpClient& client, const std::string& base,
                             std::string_view access_token);

Account build_claude_account(const Json& account_id, const Json& email, const Json& organization,
                             std::string_view source);

// First attempt with the query cedar_ember=1 and the Claude Code user agent; one retry as built
// for a 400 or 403 that is not a challenge; both inside one budget on the clock's monotonic time.
Result<HttpResponse, ProviderError> send_claude_usage_request(
    const HttpClient& client, const HttpRequest& request,
    const std::optional<std::string>& user_agent, std::chrono::milliseconds budget = kUsageBudget,
    const Clock& clock = system_clock());

// Sends with the time left until the deadline as the request's own limit; nothing is sent when
// none is left.
Result<HttpResponse, ProviderError> send_with_deadline(const HttpClient& client,
                                                       HttpRequest request, MonoTime deadline,
                                                       const Clock& clock = system_clock());

// A "cf-mitigated: challenge" header or an HTML content type.
bool is_challenge(const HttpResponse& response);

Result<Json, ProviderError> read_json_body(HttpResponse& response);
ProviderError usage_too_large_error();
ProviderError rate_limited_error(const HttpResponse& response);
// Retry-After as whole seconds: an optional "+" and the digits of an unsigned 64-bit number.
std::optional<int64_t> parse_retry_after(const std::optional<std::string>& value);

// 200: the JSON body; 401 and 403: the token is remembered as rejected; 429: rate limited;
// anything else: HttpStatus.
Result<Json, ProviderError> classify_usage_response(ClaudeProviderState& state,
                                                    HttpResponse& response);

}  // namespace vantor
