#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http_client.h"
#include "base/cookie.h"
#include "engine/providers/claude/cookie_reader.h"
#include "engine/providers/claude/provider.h"
#include "engine/providers/json_input.h"

namespace vantor {

// The Claude web sign-in: the values of the cookies "sessionKey" and "lastActiveOrg".
struct ClaudeWebSession {
    std::string session_key;  // never empty
    std::optional<std::string> last_active_org;
    bool operator==(const ClaudeWebSession&) const = default;
};

// A session, no session, or the reason the sign-in store could not be read.
using WebSessionResult = Result<std::optional<ClaudeWebSession>, ProviderError>;

inline constexpr std::string_view kSignInStoreUnreadable =
    "Could not read the Claude sign-in store. Try connecting again.";
inline constexpr std::string_view kSignInStoreTaskFailed = "Could not read the Claude sign-in store.";
inline constexpr std::string_view kNoClaudeOrganization = "No Claude organization on this account.";
inline constexpr std::string_view kInvalidClaudeOrganization = "Invalid Claude organization.";
inline constexpr std::string_view kNoUsageLimits = "This plan reported no usage limits.";

// The value of the first cookie of that name in the delivered order; an empty value is absent
// (and no later cookie of the name is looked at).
std::optional<std::string> find_cookie_value(const std::vector<Cookie>& cookies,
                                             std::string_view name);

// Reads the session from the shared sign-in store. Waits for the main thread (bounded by the
// store); a worker-thread call only. A store that answers with an error gives SetupRequired.
WebSessionResult read_claude_web_session(CookieReader& store, const std::string& web_base);

// The sign-in store of the application's web views: no session without a reader or while it is
// not available (no shell, no window `main`); a read that fails outright gives SetupRequired
// "Could not read the Claude sign-in store.".
WebSessionResult load_web_session(CookieReader* store, const std::string& web_base);
WebSessionResult load_web_session(const ClaudeProviderState& state, const ClaudeContext& context);

// GET with the session cookie (sensitive) and "accept: application/json". A session key that
// is no valid header value gives WebSignInRejected with nothing sent. usage_retry: the
// two-attempt usage send with the client's own user agent.
Result<Json, ProviderError> claude_web_get(const HttpClient& client, const std::string& url,
                                           const ClaudeWebSession& session, bool usage_retry,
                                           std::chrono::milliseconds usage_budget = kUsageBudget,
                                           const Clock& clock = system_clock());

// {web_base}/api/account, sent once.
Result<Json, ProviderError> get_claude_web_account(const HttpClient& client,
                                                   const std::string& web_base,
                                                   const ClaudeWebSession& session);

// The organization the reading uses: the last active one when it is a member, else the first
// with a known plan, else the first; only memberships whose organization has a string "uuid"
// count. Null when there is none. Points into `account`.
const Json* choose_claude_org(const Json& account, const std::optional<std::string>& last_active);
// "max", "pro", "enterprise" or "team" from the capabilities, in the table's priority order.
std::optional<std::string> claude_org_plan(const Json& organization);
// Non-empty, ASCII letters, digits and "-" only: safe to put into an address path.
bool is_valid_claude_org_id(std::string_view id);
// "{web host} sign-in", the source of every account the web road builds.
std::string claude_web_source_label(const std::string& web_base);
Account claude_web_account(const Json& account, const Json& organization,
                           std::string_view source);

// The web road: session, account record, organization, plan, usage; then the store is read
// again and the reading is discarded when the sign-in changed meanwhile.
ProviderResult fetch_claude_web(ClaudeProviderState& state, const ClaudeContext& context = {});

}  // namespace vantor
