#include "engine/connect.h"

#include "engine/app_state.h"
#include "engine/refresh_signal.h"

namespace vantor {

ClaudeSource current_claude_source(const AppHandle& app) {
    // The temporary lock lasts to the end of this expression, so the value is copied out before
    // the settings mutex is freed.
    return app.state().settings.lock()->claude_source;
}

std::optional<std::string_view> current_claude_notice(const AppHandle& app) {
    ClaudeConnection& connection = *app.state().connect_state;
    std::lock_guard lock(connection.state_mutex);
    return connection.state.notice;
}

// SEAM: the web sign-in is not wired up yet. The saved-sign-in check ends as it does when no web
// session exists: the start-up notice is cleared and the Claude task woken; the menu's Claude
// items do nothing.
void start_check_saved_signin(std::shared_ptr<AppHandle> app) {
    AppState& state = app->state();
    {
        std::lock_guard lock(state.connect_state->state_mutex);
        state.connect_state->state.notice.reset();
        state.connect_state->state.generation += 1;
    }
    state.claude_refresh.notify();
}

void start_connect_claude(std::shared_ptr<AppHandle>) {}
void start_disconnect_claude(std::shared_ptr<AppHandle>) {}
void start_use_claude_code_login(std::shared_ptr<AppHandle>) {}

}  // namespace vantor
