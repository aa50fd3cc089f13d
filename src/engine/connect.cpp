#include "engine/connect.h"

#include "engine/app_state.h"

namespace vantor {

ClaudeSource current_claude_source(const AppHandle& app) {
    return app.state().settings.lock()->claude_source;
}

std::optional<std::string_view> current_claude_notice(const AppHandle& app) {
    ClaudeConnection& connection = *app.state().connect_state;
    std::lock_guard lock(connection.state_mutex);
    return connection.state.notice;
}

}  // namespace vantor
