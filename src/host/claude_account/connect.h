#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "engine/claude_gate.h"
#include "engine/providers/claude/endpoints.h"
#include "engine/http_client.h"
#include "engine/settings.h"

namespace vantor {

class AppHandle;
struct ClaudeWebSession;

// The notice the connection holds from start until the saved sign-in has been checked.
inline constexpr std::string_view kStartupNotice = "Checking the saved Claude connection.";

// The other fixed sentences the connection can hold. A held notice refers to one of these
// objects and is recognised by identity (is_notice), not by its text.
extern const std::string_view kChangingNotice;
extern const std::string_view kPauseNotice;
extern const std::string_view kRemovalNotice;
extern const std::string_view kCheckNotice;
extern const std::string_view kOpenNotice;
extern const std::string_view kFrontNotice;
extern const std::string_view kTimeoutNotice;
extern const std::string_view kActivationNotice;

// Whether a held notice is that very sentence.
bool is_notice(std::optional<std::string_view> held, std::string_view notice);

// The notice and generation of the Claude connection, guarded by ClaudeConnection::state_mutex.
struct ClaudeConnectionState {
    // One of the connection's fixed sentences; while set, Claude readings are not taken and the
    // notice is published instead.
    std::optional<std::string_view> notice;
    // Raised on every connection change; a reading that overlapped a change is dropped.
    uint64_t generation = 0;
};

// Keeps the connection tasks from overlapping. Unlike a mutex it may be released by a thread
// other than the one that acquired it.
class FlowLock {
  public:
    void acquire() { slot_.acquire(); }
    void release() { slot_.release(); }

  private:
    std::binary_semaphore slot_{1};
};

// Holds a FlowLock until release() or the end of the scope.
class FlowHold {
  public:
    explicit FlowHold(FlowLock& lock) : lock_(&lock) { lock_->acquire(); }
    ~FlowHold() { release(); }
    FlowHold(const FlowHold&) = delete;
    FlowHold& operator=(const FlowHold&) = delete;
    void release() {
        if (lock_ != nullptr) {
            lock_->release();
            lock_ = nullptr;
        }
    }

  private:
    FlowLock* lock_;
};

// The Claude connection record shared by the connection tasks, the Claude refresh task and
// the menu. Tasks only: the main thread never takes these locks. Lock order: state_mutex
// before the settings and snapshot mutexes of AppState, never after them. state_mutex may be
// held while waiting for the main thread, which never takes it. The Claude refresh task sees it
// as its gate.
struct ClaudeConnection : ClaudeGate {
    explicit ClaudeConnection(std::optional<std::string_view> notice = kStartupNotice)
        : state{notice, 0} {}

    uint64_t generation() override;
    std::optional<std::string_view> notice() override;
    bool publish_if_current(uint64_t generation, const std::function<void()>& publish) override;

    // Held by one connection task at a time; the connect task gives it up once its window
    // exists.
    FlowLock flow_lock;
    std::mutex state_mutex;
    ClaudeConnectionState state;
};

// The time limits of the connection tasks; tests shorten them.
struct ConnectOptions {
    // Between two looks at the sign-in window and the sign-in store.
    std::chrono::milliseconds poll_interval{2000};
    // The connect flow gives up once this much time has passed since polling began (more than
    // 1799 whole seconds).
    std::chrono::milliseconds time_limit{1800 * 1000};
    // Emptying the sign-in store is confirmed by up to this many reads this far apart.
    int sign_out_reads = 20;
    std::chrono::milliseconds sign_out_gap{250};
    // The Claude web host (VANTOR_CLAUDE_WEB_BASE may point it elsewhere).
    std::string web_base = claude_web_base();
    // The connect flow's own client.
    std::function<HttpClient()> make_client = [] { return http_client(); };
};

// The connection tasks' own readings (the refresh task reads through ClaudeGate).
// The `claude_source` of the live settings, read under the settings mutex.
ClaudeSource current_claude_source(const AppHandle& app);
// The connection's notice, read under its state mutex.
std::optional<std::string_view> current_claude_notice(const AppHandle& app);

// Raises the generation, sets the changing notice, saves the new source (the pause notice when
// that fails), publishes the notice; returns the new generation.
uint64_t begin_claude_change(const AppHandle& app, ClaudeConnection& connection,
                             ClaudeSource source);
// While the generation is still `generation`: sets the notice (none clears it), publishes a
// given one, and shows the menu as not signed in.
void end_claude_change(const AppHandle& app, ClaudeConnection& connection, uint64_t generation,
                       std::optional<std::string_view> notice);
// A setup_required Claude snapshot carrying the text.
void publish_claude_notice(const AppHandle& app, std::string_view text);
// The connect item's text, the disconnect item's enabled state, then a wake of the Claude
// refresh task. Waits for the main thread: call with no AppState mutex held.
void update_claude_menu(const AppHandle& app, bool signed_in);

// A session, no session, or nothing when the store could not be read.
using ConnectSession = std::optional<std::optional<ClaudeWebSession>>;
ConnectSession load_connect_session(const AppHandle& app, const std::string& web_base);
// Clears all website data, then reads the store until the session is gone; true when it failed.
bool remove_saved_sign_in(const AppHandle& app, const ConnectOptions& options);

// The four connection tasks. Each runs on the calling thread (a worker, never the main thread).
void check_saved_signin(std::shared_ptr<AppHandle> app, const ConnectOptions& options = {});
void connect_claude(std::shared_ptr<AppHandle> app, const ConnectOptions& options = {});
void disconnect_claude(std::shared_ptr<AppHandle> app, const ConnectOptions& options = {});
void use_claude_code_login(std::shared_ptr<AppHandle> app, const ConnectOptions& options = {});

// The connection tasks, each started detached on a thread of its own: setup starts the check of
// the saved sign-in, the Claude account menu items start the other three. They return at once.
void start_check_saved_signin(std::shared_ptr<AppHandle> app, ConnectOptions options = {});
void start_connect_claude(std::shared_ptr<AppHandle> app, ConnectOptions options = {});
void start_disconnect_claude(std::shared_ptr<AppHandle> app, ConnectOptions options = {});
void start_use_claude_code_login(std::shared_ptr<AppHandle> app, ConnectOptions options = {});

}  // namespace vantor
