#pragma once

#include <optional>
#include <string>

#include "engine/providers/mod.h"

namespace vantor {

struct ClaudeProviderState;

// The Claude web sign-in: the values of the cookies "sessionKey" and "lastActiveOrg".
struct ClaudeWebSession {
    std::string session_key;  // never empty
    std::optional<std::string> last_active_org;
    bool operator==(const ClaudeWebSession&) const = default;
};

// SEAM: the web road is not wired up yet. Until the sign-in store is read here, there is never
// a saved web session: load_web_session answers "no session" and fetch_claude_web answers
// NoCredentials, as the real road does without a session.
Result<std::optional<ClaudeWebSession>, ProviderError> load_web_session(ClaudeProviderState& state);
ProviderResult fetch_claude_web(ClaudeProviderState& state);

}  // namespace vantor
