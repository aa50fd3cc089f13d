#include "platform/bridge.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace vantor {

namespace {

using nlohmann::json;

// X11 cannot size a window beyond this.
constexpr double kMaxWindowSide = 32767;
// Event names are short identifiers; a longer one is a page bug, not a subscription.
constexpr size_t kMaxEventName = 128;

std::string err_envelope(std::string_view text) {
    return json{{"err", text}}.dump();
}

// An integer argument, or the reason it is not one.
Result<int> int_arg(const std::string& command, const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) {
        return Error{argument_error(command, key, "missing")};
    }
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
            return static_cast<int>(v);
        }
        return Error{argument_error(command, key, "out of range")};
    }
    if (it->is_number_unsigned()) {
        return Error{argument_error(command, key, "out of range")};
    }
    // Floating-point values end here even when they are whole, such as 3.0.
    return Error{argument_error(command, key, "expected an integer")};
}

Result<double> size_arg(const std::string& command, const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) {
        return Error{argument_error(command, key, "missing")};
    }
    if (!it->is_number()) {
        return Error{argument_error(command, key, "expected a number")};
    }
    double v = it->get<double>();
    // Fractions are allowed from 1 up to the window limit. The finite test is needed because NaN
    // would pass both comparisons.
    if (!std::isfinite(v) || v < 1 || v > kMaxWindowSide) {
        return Error{argument_error(command, key, "out of range")};
    }
    return v;
}

Result<std::string> event_arg(const std::string& command, const json& args) {
    auto it = args.find("event");
    if (it == args.end()) {
        return Error{argument_error(command, "event", "missing")};
    }
    // The type test must come first, because get_ref throws on a value that is not a string. The
    // length is counted in bytes.
    if (!it->is_string() || it->get_ref<const std::string&>().empty() ||
        it->get_ref<const std::string&>().size() > kMaxEventName) {
        return Error{argument_error(command, "event", "expected an event name")};
    }
    return it->get<std::string>();
}

// Sends the converted value on success and the error's own message on failure.
template <class T, class F>
void answer(const Reply& reply, const Result<T>& r, F&& to_value) {
    if (r) {
        reply.ok(to_value(*r));
    } else {
        reply.err(r.error().message);
    }
}

// A window operation on the sender's own window, which must be open.
template <void (*Run)(Window& window, const std::string& command, const json& args,
                      const Reply& reply)>
void on_open_window(const PageView& sender, const std::string& command, const json& args,
                    const Reply& reply) {
    Window* window = sender.window;
    if (window == nullptr || !window->is_open()) {
        reply.err(kWindowClosedError);
        return;
    }
    Run(*window, command, args, reply);
}

void available_monitors(Window& window, const std::string&, const json&, const Reply& reply) {
    answer(reply, window.available_monitors(), [](const auto& list) {
        json out = json::array();
        for (const auto& m : list) {
            out.push_back(to_json(m));
        }
        return out;
    });
}

void current_monitor(Window& window, const std::string&, const json&, const Reply& reply) {
    answer(reply, window.current_monitor(), [](const auto& m) { return to_json(m); });
}

void primary_monitor(Window& window, const std::string&, const json&, const Reply& reply) {
    answer(reply, window.primary_monitor(), [](const auto& m) { return to_json(m); });
}

void outer_position(Window& window, const std::string&, const json&, const Reply& reply) {
    answer(reply, window.outer_position(), [](const auto& p) { return to_json(p); });
}

void outer_size(Window& window, const std::string&, const json&, const Reply& reply) {
    answer(reply, window.outer_size(), [](const auto& s) { return to_json(s); });
}

void set_position(Window& window, const std::string& command, const json& args,
                  const Reply& reply) {
    auto x = int_arg(command, args, "x");
    auto y = int_arg(command, args, "y");
    if (!x || !y) {
        reply.err(!x ? x.error().message : y.error().message);
        return;
    }
    if (auto s = window.set_position({*x, *y}); !s) {
        reply.err(s.error().message);
        return;
    }
    window.when_geometry_applied([reply] { reply.ok(nullptr); });
}

void set_size(Window& window, const std::string& command, const json& args, const Reply& reply) {
    auto w = size_arg(command, args, "width");
    auto h = size_arg(command, args, "height");
    if (!w || !h) {
        reply.err(!w ? w.error().message : h.error().message);
        return;
    }
    if (auto s = window.set_size({*w, *h}); !s) {
        reply.err(s.error().message);
        return;
    }
    window.when_geometry_applied([reply] { reply.ok(nullptr); });
}

// Subscribes the sender to an event (`Add`), or ends the subscription.
template <bool Add>
void subscription(const PageView& sender, const std::string& command, const json& args,
                  const Reply& reply) {
    auto event = event_arg(command, args);
    if (!event) {
        reply.err(event.error().message);
        return;
    }
    if (sender.subscriptions) {
        if (Add) {
            sender.subscriptions->add(*event);
        } else {
            sender.subscriptions->remove(*event);
        }
    }
    reply.ok(nullptr);
}

constexpr ShellOperation kShellOperations[] = {
    {"window_available_monitors", &on_open_window<available_monitors>},
    {"window_current_monitor", &on_open_window<current_monitor>},
    {"window_primary_monitor", &on_open_window<primary_monitor>},
    {"window_outer_position", &on_open_window<outer_position>},
    {"window_outer_size", &on_open_window<outer_size>},
    {"window_set_position", &on_open_window<set_position>},
    {"window_set_size", &on_open_window<set_size>},
    {"listen", &subscription<true>},
    {"unlisten", &subscription<false>},
};

}  // namespace

std::string command_not_handled(std::string_view command) {
    return "Command not handled: " + std::string(command);
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view detail) {
    std::string out = "Invalid argument \"";
    out += key;
    out += "\" for ";
    out += command;
    out += ": ";
    out += detail;
    return out;
}

// Shared by all copies of one Reply. The destructor runs when the last copy is gone, on whichever
// thread drops it, and answers with an error if nobody has.
struct Reply::State {
    explicit State(ReplySink s) : sink(std::move(s)) {}
    ~State() {
        if (!done.exchange(true)) {
            sink(err_envelope(kCommandNotAnswered));
        }
    }
    ReplySink sink;
    std::atomic<bool> done{false};
};

Reply::Reply(ReplySink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::send(std::string envelope) const {
    // The atomic exchange lets exactly one caller through to the sink, even when copies on several
    // threads answer at once.
    if (state_ && !state_->done.exchange(true)) {
        state_->sink(std::move(envelope));
    }
}

void Reply::ok(const nlohmann::json& value) const {
    send(json{{"ok", value}}.dump());
}

void Reply::ok_json(std::string_view json_text) const {
    if (!json::accept(json_text)) {
        send(err_envelope("Malformed answer"));
        return;
    }
    ok_trusted_json(json_text);
}

void Reply::ok_trusted_json(std::string_view json_text) const {
    std::string envelope;
    envelope.reserve(json_text.size() + 7);
    envelope += "{\"ok\":";
    envelope += json_text;
    envelope += '}';
    send(std::move(envelope));
}

void Reply::err(std::string_view text) const {
    send(err_envelope(text));
}

bool Reply::answered() const {
    return state_ && state_->done.load();
}

void Bridge::handle(const PageView& sender, const nlohmann::json& message, const Reply& reply) {
    if (!message.is_object()) {
        reply.err(kCommandNotAllowed);
        return;
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        reply.err(kCommandNotAllowed);
        return;
    }
    const std::string& command = cmd->get_ref<const std::string&>();
    if (!permissions_.allows(sender.window_label, sender.origin, command)) {
        reply.err(kCommandNotAllowed);
        return;
    }
    json args = json::object();
    if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
        if (!a->is_object()) {
            reply.err(argument_error(command, "args", "expected an object"));
            return;
        }
        args = *a;
    }

    if (permissions_.is_program_command(command)) {
        Invocation invocation{command, std::move(args), sender.window_label, sender.origin, reply};
        if (!dispatcher_ || !dispatcher_(invocation)) {
            reply.err(command_not_handled(command));
        }
        return;
    }
    for (const ShellOperation& operation : kShellOperations) {
        if (operation.name == command) {
            operation.run(sender, command, args, reply);
            return;
        }
    }
    // A name the permissions allow that is neither a program command nor a shell operation.
    if (sender.window == nullptr || !sender.window->is_open()) {
        reply.err(kWindowClosedError);
        return;
    }
    reply.err(command_not_handled(command));
}

std::span<const ShellOperation> shell_operations() {
    return kShellOperations;
}

// A subscription alone is not enough: the "listen" permission is asked again for each event with
// the view's present origin, so a view whose origin may no longer listen stops receiving events.
bool Bridge::delivers(const PageView& view, std::string_view event) const {
    return view.subscriptions != nullptr &&
           permissions_.allows(view.window_label, view.origin, "listen") &&
           view.subscriptions->contains(event);
}

}  // namespace vantor
