#include "host/claude_account/connect.h"

#include <exception>
#include <thread>

#include "host/app_state.h"
#include "host/claude_account/shell_cookie_reader.h"
#include "host/usage_outlet.h"
#include "engine/providers/claude/web_road.h"
#include "engine/publish.h"
#include "engine/refresh_signal.h"
#include "host/claude_account/sign_in_filter.h"
#include "host/claude_account/sign_in_windows.h"
#include "platform/shell.h"

namespace vantor {

const std::string_view kChangingNotice =
    "Changing Claude connection. Previous readings have been cleared.";
const std::string_view kPauseNotice =
    "Could not save the Claude connection choice. Readings are paused; check the app's settings "
    "directory and try again.";
const std::string_view kRemovalNotice =
    "Could not remove the previous Claude sign-in. Readings are paused. Try Disconnect again; no "
    "other account will be selected.";
const std::string_view kCheckNotice =
    "Could not check the saved Claude sign-in. Choose Connect Claude account or Use Claude Code "
    "login to recover.";
const std::string_view kOpenNotice =
    "Could not open Claude sign-in. Choose Connect Claude account to try again.";
const std::string_view kFrontNotice =
    "Could not bring Claude sign-in to the front. Choose Connect Claude account to try again.";
const std::string_view kTimeoutNotice =
    "Claude sign-in timed out. Choose Connect Claude account to try again.";
const std::string_view kActivationNotice =
    "Could not save the Claude connection choice. Sign-in has not been activated; try again after "
    "checking app settings.";

namespace {

constexpr std::string_view kConnectText = "Connect Claude account\u2026";
constexpr std::string_view kSignedInText = "Sign in again or switch account\u2026";

bool holds_changing_notice(ClaudeConnection& connection) {
    std::lock_guard lock(connection.state_mutex);
    return is_notice(connection.state.notice, kChangingNotice);
}

// Runs a task body on a thread of its own; an exception ends the task, never the process.
template <class Body>
void start_detached(std::shared_ptr<AppHandle> app, ConnectOptions options, Body body) {
    std::thread([app = std::move(app), options = std::move(options), body]() mutable {
        try {
            body(std::move(app), options);
        } catch (...) {
        }
    }).detach();
}

}  // namespace

uint64_t ClaudeConnection::generation() {
    std::lock_guard lock(state_mutex);
    return state.generation;
}

std::optional<std::string_view> ClaudeConnection::notice() {
    std::lock_guard lock(state_mutex);
    return state.notice;
}

bool ClaudeConnection::publish_if_current(uint64_t generation,
                                          const std::function<void()>& publish) {
    std::lock_guard lock(state_mutex);
    if (state.generation != generation) {
        return false;
    }
    publish();
    return true;
}

bool is_notice(std::optional<std::string_view> held, std::string_view notice) {
    return held && held->data() == notice.data() && held->size() == notice.size();
}

ClaudeSource current_claude_source(const AppHandle& app) {
    return app.state().settings.lock()->claude_source;
}

std::optional<std::string_view> current_claude_notice(const AppHandle& app) {
    ClaudeConnection& connection = *app.state().connect_state;
    std::lock_guard lock(connection.state_mutex);
    return connection.state.notice;
}

void publish_claude_notice(const AppHandle& app, std::string_view text) {
    UsageSnapshot snapshot = empty_snapshot(kClaude);
    snapshot.status = UsageStatus::setup_required;
    snapshot.message = std::string(text);
    publish_snapshot(app, snapshot);
}

uint64_t begin_claude_change(const AppHandle& app, ClaudeConnection& connection,
                             ClaudeSource source) {
    std::lock_guard lock(connection.state_mutex);
    connection.state.generation += 1;
    connection.state.notice = kChangingNotice;
    if (!set_claude_source(app, source)) {
        connection.state.notice = kPauseNotice;
    }
    publish_claude_notice(app, *connection.state.notice);
    return connection.state.generation;
}

void end_claude_change(const AppHandle& app, ClaudeConnection& connection, uint64_t generation,
                       std::optional<std::string_view> notice) {
    std::lock_guard lock(connection.state_mutex);
    if (connection.state.generation != generation) {
        return;
    }
    connection.state.notice = notice;
    if (notice) {
        publish_claude_notice(app, *notice);
    }
    update_claude_menu(app, false);
}

void update_claude_menu(const AppHandle& app, bool signed_in) {
    std::shared_ptr<AppState> state = app.find_state();
    if (!state) {
        return;
    }
    if (state->menu.connect_item) {
        (void)state->menu.connect_item->set_text(
            std::string(signed_in ? kSignedInText : kConnectText));
    }
    const ClaudeSource source = state->settings.lock()->claude_source;
    if (state->menu.disconnect_item) {
        const bool enabled = source == ClaudeSource::web || source == ClaudeSource::disconnected ||
                             signed_in;
        (void)state->menu.disconnect_item->set_enabled(enabled);
    }
    state->claude_refresh.notify();
}

ConnectSession load_connect_session(const AppHandle& app, const std::string& web_base) {
    Shell* shell = app.services().shell;
    if (shell == nullptr) {
        return std::nullopt;
    }
    ShellCookieReader store(shell);
    try {
        if (!store.available()) {
            return std::nullopt;
        }
        auto read = read_claude_web_session(store, web_base);
        if (!read) {
            return std::nullopt;
        }
        return ConnectSession(std::move(*read));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// True when the session is still there after clearing, or the store could not be read.
bool wait_for_claude_web_sign_out(Shell& shell, const ConnectOptions& options) {
    if (!shell.website_data().clear_all()) {
        return true;
    }
    ShellCookieReader store(&shell);
    for (int read = 0; read < options.sign_out_reads; ++read) {
        auto session = read_claude_web_session(store, options.web_base);
        if (!session) {
            return true;
        }
        if (!session->has_value()) {
            return false;
        }
        if (read + 1 < options.sign_out_reads) {
            std::this_thread::sleep_for(options.sign_out_gap);
        }
    }
    return true;
}

}  // namespace

bool remove_saved_sign_in(const AppHandle& app, const ConnectOptions& options) {
    Shell* shell = app.services().shell;
    if (shell == nullptr) {
        return true;
    }
    try {
        if (!window_exists(*shell, "main")) {
            return true;
        }
        return wait_for_claude_web_sign_out(*shell, options);
    } catch (const std::exception&) {
        return true;
    }
}

void check_saved_signin(std::shared_ptr<AppHandle> app, const ConnectOptions& options) {
    ClaudeConnection& connection = *app->state().connect_state;
    FlowHold hold(connection.flow_lock);
    const ConnectSession found = load_connect_session(*app, options.web_base);
    const bool session = found && found->has_value();
    if (session && current_claude_source(*app) == ClaudeSource::auto_) {
        const uint64_t generation = begin_claude_change(*app, connection, ClaudeSource::web);
        if (!holds_changing_notice(connection)) {
            return;
        }
        end_claude_change(*app, connection, generation, std::nullopt);
    } else {
        std::lock_guard lock(connection.state_mutex);
        connection.state.generation += 1;
        const ClaudeSource source = current_claude_source(*app);
        const bool check_failed =
            !found && (source == ClaudeSource::auto_ || source == ClaudeSource::web);
        connection.state.notice =
            check_failed ? std::optional<std::string_view>(kCheckNotice) : std::nullopt;
    }
    update_claude_menu(*app, session);
}

void disconnect_claude(std::shared_ptr<AppHandle> app, const ConnectOptions& options) {
    ClaudeConnection& connection = *app->state().connect_state;
    FlowHold hold(connection.flow_lock);
    const uint64_t generation = begin_claude_change(*app, connection, ClaudeSource::disconnected);
    if (Shell* shell = app->services().shell) {
        close_sign_in_windows(*shell);
        close_window(*shell, kConnectWindowLabel);
    }
    if (!holds_changing_notice(connection)) {
        return;
    }
    const bool failed = remove_saved_sign_in(*app, options);
    end_claude_change(*app, connection, generation,
                      failed ? std::optional<std::string_view>(kRemovalNotice) : std::nullopt);
}

void use_claude_code_login(std::shared_ptr<AppHandle> app, const ConnectOptions&) {
    ClaudeConnection& connection = *app->state().connect_state;
    FlowHold hold(connection.flow_lock);
    const uint64_t generation = begin_claude_change(*app, connection, ClaudeSource::code);
    if (Shell* shell = app->services().shell) {
        close_sign_in_windows(*shell);
        close_window(*shell, kConnectWindowLabel);
    }
    if (holds_changing_notice(connection)) {
        end_claude_change(*app, connection, generation, std::nullopt);
    }
}

void connect_claude(std::shared_ptr<AppHandle> app, const ConnectOptions& options) {
    ClaudeConnection& connection = *app->state().connect_state;
    FlowHold hold(connection.flow_lock);
    Shell* shell = app->services().shell;
    if (shell != nullptr && window_exists(*shell, kConnectWindowLabel)) {
        (void)bring_window_to_front(*shell, kConnectWindowLabel, true);
        return;
    }
    const uint64_t generation = begin_claude_change(*app, connection, ClaudeSource::disconnected);
    if (!holds_changing_notice(connection)) {
        return;
    }
    if (remove_saved_sign_in(*app, options)) {
        end_claude_change(*app, connection, generation, kRemovalNotice);
        return;
    }
    end_claude_change(*app, connection, generation, std::nullopt);

    bool created = false;
    if (shell != nullptr) {
        close_sign_in_windows(*shell);
        WindowOptions window = connect_window_options(app, options.web_base);
        created = call_on_main(shell->main_thread(), [&] {
                      return static_cast<bool>(shell->create_window(window));
                  }).value_or(false);
    }
    // From here on the other connection tasks may run; they end this flow by raising the
    // generation or closing the window.
    hold.release();
    if (!created) {
        end_claude_change(*app, connection, generation, kOpenNotice);
        return;
    }
    if (!bring_window_to_front(*shell, kConnectWindowLabel, true)) {
        close_window(*shell, kConnectWindowLabel);
        end_claude_change(*app, connection, generation, kFrontNotice);
        return;
    }

    const HttpClient client = options.make_client();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() - start >= options.time_limit) {
            break;
        }
        std::this_thread::sleep_for(options.poll_interval);
        if (!window_exists(*shell, kConnectWindowLabel)) {
            // The user closed the window: the source stays disconnected, no notice.
            std::lock_guard lock(connection.state_mutex);
            if (connection.state.generation == generation) {
                close_sign_in_windows(*shell);
            }
            return;
        }
        {
            std::lock_guard lock(connection.state_mutex);
            if (connection.state.generation != generation) {
                return;  // another operation took over
            }
        }
        const ConnectSession s1 = load_connect_session(*app, options.web_base);
        if (!s1 || !s1->has_value()) {
            continue;
        }
        const ClaudeWebSession& session = **s1;
        auto record = get_claude_web_account(client, options.web_base, session);
        if (!record) {
            continue;
        }
        const Json* org = choose_claude_org(*record, session.last_active_org);
        if (org == nullptr) {
            continue;
        }
        const Account account =
            claude_web_account(*record, *org, claude_web_source_label(options.web_base));
        if (!account.scope_verified) {
            continue;
        }
        const ConnectSession s2 = load_connect_session(*app, options.web_base);
        if (!s2 || !s2->has_value() || **s2 != session) {
            continue;
        }
        std::lock_guard lock(connection.state_mutex);
        if (connection.state.generation == generation &&
            window_exists(*shell, kConnectWindowLabel)) {
            if (set_claude_source(*app, ClaudeSource::web)) {
                connection.state.notice.reset();
                connection.state.generation += 1;
                close_sign_in_windows(*shell);
                close_window(*shell, kConnectWindowLabel);
                update_claude_menu(*app, true);
            } else {
                connection.state.notice = kActivationNotice;
                publish_claude_notice(*app, kActivationNotice);
                close_sign_in_windows(*shell);
                close_window(*shell, kConnectWindowLabel);
            }
        }
        return;
    }

    std::lock_guard lock(connection.state_mutex);
    if (connection.state.generation == generation) {
        connection.state.notice = kTimeoutNotice;
        close_sign_in_windows(*shell);
        close_window(*shell, kConnectWindowLabel);
        publish_claude_notice(*app, kTimeoutNotice);
        update_claude_menu(*app, false);
    }
}

void start_check_saved_signin(std::shared_ptr<AppHandle> app, ConnectOptions options) {
    start_detached(std::move(app), std::move(options), &check_saved_signin);
}

void start_connect_claude(std::shared_ptr<AppHandle> app, ConnectOptions options) {
    start_detached(std::move(app), std::move(options), &connect_claude);
}

void start_disconnect_claude(std::shared_ptr<AppHandle> app, ConnectOptions options) {
    start_detached(std::move(app), std::move(options), &disconnect_claude);
}

void start_use_claude_code_login(std::shared_ptr<AppHandle> app, ConnectOptions options) {
    start_detached(std::move(app), std::move(options), &use_claude_code_login);
}

}  // namespace vantor
