#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "engine/settings.h"

namespace vantor {

class AppHandle;

// The notice the connection holds from start until the saved sign-in has been checked.
inline constexpr std::string_view kStartupNotice = "Checking the saved Claude connection.";

// The notice and generation of the Claude connection, guarded by ClaudeConnection::state_mutex.
struct ClaudeConnectionState {
    // One of the connection's fixed sentences; while set, Claude readings are not taken and the
    // notice is published instead.
    std::optional<std::string_view> notice;
    // Raised on every connection change; a reading that overlapped a change is dropped.
    uint64_t generation = 0;
};

// The Claude connection record shared by the connection tasks, the Claude refresh task and
// the menu. Tasks only: the main thread never takes these locks. Lock order: state_mutex
// before the settings and snapshot mutexes of AppState, never after them.
struct ClaudeConnection {
    explicit ClaudeConnection(std::optional<std::string_view> notice = kStartupNotice)
        : state{notice, 0} {}

    // Held by one connection task at a time.
    std::mutex flow_lock;
    std::mutex state_mutex;
    ClaudeConnectionState state;
};

// The `claude_source` of the live settings, read under the settings mutex.
ClaudeSource current_claude_source(const AppHandle& app);
// The connection's notice, read under its state mutex.
std::optional<std::string_view> current_claude_notice(const AppHandle& app);

// The connection tasks, each started detached on a thread of its own: setup starts the check of
// the saved sign-in, the Claude account menu items start the other three.
void start_check_saved_signin(std::shared_ptr<AppHandle> app);
void start_connect_claude(std::shared_ptr<AppHandle> app);
void start_disconnect_claude(std::shared_ptr<AppHandle> app);
void start_use_claude_code_login(std::shared_ptr<AppHandle> app);

}  // namespace vantor
