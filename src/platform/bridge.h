#pragma once

#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/command_permissions.h"
#include "platform/window.h"

namespace vantor {

// The shell's own error texts.
inline constexpr const char* kCommandNotAllowed = "Command not allowed";
inline constexpr const char* kCommandNotAnswered = "Command was not answered";

// Text of a command whose name passed the permission check but that nothing serves.
std::string command_not_handled(std::string_view command);
// Text of an argument that is missing or does not decode; names the command and the key.
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// Carries the envelope text ({"ok":...} or {"err":"..."}) back to the page; the shell makes sure
// it is delivered on the main thread.
using ReplySink = std::function<void(std::string envelope)>;

// The answer channel of one command. Copies share one channel; the first answer wins and later
// ones are ignored. Answerable from any thread. A channel dropped unanswered answers
// "Command was not answered", so no page promise is left pending.
class Reply {
  public:
    Reply() = default;
    explicit Reply(ReplySink sink);

    void ok(const nlohmann::json& value) const;
    // A value already serialised as JSON text.
    void ok_json(std::string_view json_text) const;
    // A value the program's own JSON writer produced, sent as it is without being parsed again
    // (for the answers the page asks for many times a second).
    void ok_trusted_json(std::string_view json_text) const;
    void err(std::string_view text) const;
    bool answered() const;

  private:
    struct State;
    void send(std::string envelope) const;
    std::shared_ptr<State> state_;
};

// One program command as the dispatcher receives it, on the main thread.
struct Invocation {
    std::string command;
    // Always a JSON object.
    nlohmann::json args;
    std::string window_label;
    std::string origin;
    Reply reply;
};

// Serves the program's commands. Returns false, without answering, for a name it does not serve;
// the bridge then answers with its own error. Otherwise it answers through invocation.reply, now
// or later from any thread.
using CommandDispatcher = std::function<bool(Invocation& invocation)>;

// The events one web view has subscribed to; cleared when it loads a new document.
class EventSubscriptions {
  public:
    void add(std::string_view event) { events_.emplace(event); }
    void remove(std::string_view event) {
        if (auto it = events_.find(event); it != events_.end()) {
            events_.erase(it);
        }
    }
    bool contains(std::string_view event) const { return events_.find(event) != events_.end(); }
    void clear() { events_.clear(); }

  private:
    std::set<std::string, std::less<>> events_;
};

// The web view a message came from, or an event may go to.
struct PageView {
    std::string window_label;
    // The origin of the document the web view shows ("vantor://localhost", "null", ...).
    std::string origin;
    Window* window = nullptr;
    EventSubscriptions* subscriptions = nullptr;
};

// One of the shell's own operations: its name and what answers it. The window operations answer
// "Window is closed" when the sender has no open window.
struct ShellOperation {
    std::string_view name;
    void (*run)(const PageView& sender, const std::string& command, const nlohmann::json& args,
                const Reply& reply);
};

// The seven window operations (available monitors, current monitor, primary monitor, outer
// position, outer size, set position, set size), then listen and unlisten.
std::span<const ShellOperation> shell_operations();

// The page-to-host bridge, independent of the web engine: the permission gate, the shell's own
// window operations and subscriptions, and the seam to the program's dispatcher.
class Bridge {
  public:
    explicit Bridge(const CommandPermissions& permissions) : permissions_(permissions) {}

    void set_dispatcher(CommandDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

    // Handles one message ({"cmd": name, "args": {...}}) on the main thread. The gate runs
    // first: a refused call answers "Command not allowed" and reaches no program code.
    void handle(const PageView& sender, const nlohmann::json& message, const Reply& reply);

    // Whether an event goes to this web view: one of a window that may subscribe, on the page's
    // own origin, subscribed to it.
    bool delivers(const PageView& view, std::string_view event) const;

  private:
    const CommandPermissions& permissions_;
    CommandDispatcher dispatcher_;
};

}  // namespace vantor
