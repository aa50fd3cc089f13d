#include "engine/providers/claude_web.h"

namespace vantor {

Result<std::optional<ClaudeWebSession>, ProviderError> load_web_session(ClaudeProviderState&) {
    return std::optional<ClaudeWebSession>{};
}

ProviderResult fetch_claude_web(ClaudeProviderState& state) {
    auto session = load_web_session(state);
    if (!session) {
        return std::move(session).error();
    }
    return ProviderError::of(ProviderErrorKind::NoCredentials);
}

}  // namespace vantor
