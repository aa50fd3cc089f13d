/*
 * Decodes the page's command calls, runs the matching handler and answers through the invocation's
 * reply. invoke_handler finds the row by name; the row decodes the arguments and passes them on
 * only when that succeeds. Handlers then look up the state, store or window they need and answer
 * an error or a plain success when it is absent. The drag, the position reset and the context menu
 * may answer after the handler has returned, so they copy the reply instead of keeping the
 * borrowed Invocation.
 */
#include "host/commands.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#include "engine/snapshot_json.h"
#include "host/command_table.h"
#include "host/context_menu.h"
#include "host/instance.h"
#include "host/json_kind.h"
#include "host/placement.h"
#include "platform/menu.h"
#include "platform/shell.h"

namespace vantor {

namespace {

using nlohmann::json;

// On failure this holds only the detail; argument() later wraps it in the bridge's text with the
// command and key.
template <class T>
using Decoded = Result<T>;

Error fail(std::string detail) {
    return Error{std::move(detail)};
}

// Whole numbers must also be stored as integers: 1.0 is a floating value in JSON and gives a type
// error. The unsigned test has to come first, because is_number_integer is true for unsigned
// values too, and reading a huge one as int64_t would wrap. Example: 2147483647 passes, 2147483648
// is an "invalid value".
Decoded<int> decode_i32(const json& v) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return static_cast<int>(v.get<std::uint64_t>());
        }
        return fail("invalid value: " + json_kind(v) + ", expected i32");
    }
    // Parsed negative numbers arrive here; -2147483648 is the lowest one accepted.
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() &&
            n <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<int>(n);
        }
        return fail("invalid value: " + json_kind(v) + ", expected i32");
    }
    return fail("invalid type: " + json_kind(v) + ", expected i32");
}

// Integers are accepted as well and converted, so 3 reads as 3.0.
Decoded<double> decode_f64(const json& v) {
    if (v.is_number()) {
        return v.get<double>();
    }
    return fail("invalid type: " + json_kind(v) + ", expected f64");
}

Decoded<std::string> decode_text(const json& v) {
    if (v.is_string()) {
        return v.get<std::string>();
    }
    return fail("invalid type: " + json_kind(v) + ", expected a string");
}

// A two-field record read from {"a", "b"} (other keys skipped) or from [a, b].
template <class A, class B, class DA, class DB>
Decoded<std::pair<A, B>> decode_pair(const json& value, const char* record, const char* first,
                                     const char* second, DA decode_a, DB decode_b) {
    // Both pointers refer into `value`, so nothing is copied before the field decoders run.
    const json* a = nullptr;
    const json* b = nullptr;
    if (value.is_object()) {
        // Both fields must be present before either is decoded: {"x": "a"} reports the missing
        // `y`, not the wrong type of `x`.
        auto ia = value.find(first);
        if (ia == value.end()) {
            return fail("missing field `" + std::string(first) + "` of " + record);
        }
        auto ib = value.find(second);
        if (ib == value.end()) {
            return fail("missing field `" + std::string(second) + "` of " + record);
        }
        a = &*ia;
        b = &*ib;
    } else if (value.is_array()) {
        // The array form goes by position and needs the exact length: [3, 4] reads as x 3 and y 4,
        // while [3, 4, 5] is refused.
        if (value.size() != 2) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected " +
                        record + " with 2 elements");
        }
        a = &value[0];
        b = &value[1];
    } else {
        return fail("invalid type: " + json_kind(value) + ", expected " + record);
    }
    // The first field that fails ends the decoding, and its text gains the place, as in "(field
    // `x` of struct Point)".
    auto da = decode_a(*a);
    if (!da) {
        return fail(da.error().message + " (field `" + first + "` of " + record + ")");
    }
    auto db = decode_b(*b);
    if (!db) {
        return fail(db.error().message + " (field `" + second + "` of " + record + ")");
    }
    return std::make_pair(std::move(*da), std::move(*db));
}

const char* const kPointRecord = "struct Point";
const char* const kThemeRecord = "struct ThemeInfo";

// The argument under `key`, decoded; the error is the bridge's text naming command and key.
template <class T, class D>
Result<T> argument(const Invocation& inv, const char* key, D decode) {
    // An absent key is reported here. A key that is present with null goes on to the decoder, and
    // the decoders in use refuse null as a wrong type.
    auto it = inv.args.find(key);
    if (it == inv.args.end()) {
        return Error{argument_error(inv.command, key, "missing field `" + std::string(key) + "`")};
    }
    auto decoded = decode(*it);
    if (!decoded) {
        return Error{argument_error(inv.command, key, decoded.error().message)};
    }
    return std::move(*decoded);
}

std::string missing_state(std::string_view command, std::string_view type) {
    return "state not managed for the command " + std::string(command) + ": " +
           std::string(type);
}

void answer(const Reply& reply, const Status& status) {
    if (status) {
        reply.ok(nullptr);
    } else {
        reply.err(status.error().message);
    }
}

Shell* shell_of(const AppHandle& app) {
    return app.services().shell;
}

// Builds the "Theme" submenu at the first call; later calls only move the check marks.
Status register_themes(const AppHandle& app, AppState& state, const std::vector<ThemeInfo>& themes,
                       const std::string& active) {
    // The list stays locked until the function returns, so two overlapping calls cannot both find
    // it empty and insert two submenus.
    auto items = state.menu.theme_items->lock();
    // A filled list means the submenu is already in the menu. `themes` is not read on this path: a
    // different list adds or removes no entries, and an `active` id without an item unchecks them
    // all.
    if (!items->empty()) {
        for (const auto& [id, item] : *items) {
            (void)item->set_checked(id == active);
        }
        return {};
    }
    auto holder = app.find<ThemeMenuService>();
    auto menus = holder ? holder->menus.lock() : nullptr;
    // Having no menu counts as success. The list stays empty, so a later call tries again.
    if (!menus || !state.menu.menu) {
        return {};  // no menu on this desktop
    }
    auto submenu = menus->create_submenu(std::string(kThemeMenuId), std::string(kThemeMenuText),
                                         true);
    if (!submenu) {
        return submenu.error();
    }
    // Collected aside and stored only once the submenu is in the menu. After a failure the shared
    // list is still empty, so the next call builds a new submenu instead of moving check marks on
    // items that were never inserted.
    std::vector<std::pair<std::string, std::shared_ptr<MenuItemHandle>>> created;
    for (const auto& theme : themes) {
        // The menu id carries a prefix, the stored pair does not: for the theme id "dark" the item
        // is "theme:dark", while the check marks compare plain "dark" with `active`.
        auto item = menus->create_check_item("theme:" + theme.id, theme.name, true,
                                             theme.id == active);
        if (!item) {
            return item.error();
        }
        if (auto appended = (*submenu)->append(*item); !appended) {
            return appended;
        }
        created.emplace_back(theme.id, std::move(*item));
    }
    if (auto inserted = state.menu.menu->insert(*submenu, kThemeMenuIndex); !inserted) {
        return inserted;
    }
    *items = std::move(created);
    return {};
}

}  // namespace

Decoded<PhysicalPosition> decode_integer_point(const json& value) {
    auto p = decode_pair<int, int>(value, kPointRecord, "x", "y", decode_i32, decode_i32);
    if (!p) {
        return p.error();
    }
    return PhysicalPosition{p->first, p->second};
}

Decoded<LogicalPosition> decode_floating_point(const json& value) {
    auto p = decode_pair<double, double>(value, kPointRecord, "x", "y", decode_f64, decode_f64);
    if (!p) {
        return p.error();
    }
    return LogicalPosition{p->first, p->second};
}

Decoded<ThemeInfo> decode_theme_info(const json& value) {
    auto p = decode_pair<std::string, std::string>(value, kThemeRecord, "id", "name",
                                                   decode_text, decode_text);
    if (!p) {
        return p.error();
    }
    return ThemeInfo{std::move(p->first), std::move(p->second)};
}

// One bad element fails the whole list, so a handler never sees part of it.
Decoded<std::vector<ThemeInfo>> decode_theme_list(const json& value) {
    if (!value.is_array()) {
        return fail("invalid type: " + json_kind(value) + ", expected a sequence");
    }
    std::vector<ThemeInfo> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto theme = decode_theme_info(element);
        if (!theme) {
            return theme.error();
        }
        out.push_back(std::move(*theme));
    }
    return out;
}

// Invalid UTF-8 in a setting is replaced in the output; with the default error handler dump would
// throw instead. The indent of -1 keeps the text on one line.
std::string settings_answer(const Settings& s) {
    return settings_object(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Gives commands without arguments the same shape as the others, so one row template serves both.
// Anything the page sends along is ignored.
struct NoArgs {};

Result<NoArgs> no_args(const Invocation&) {
    return NoArgs{};
}

Result<PhysicalPosition> position_arg(const Invocation& inv) {
    return argument<PhysicalPosition>(inv, "position", decode_integer_point);
}

Result<LogicalPosition> grab_arg(const Invocation& inv) {
    return argument<LogicalPosition>(inv, "grab", decode_floating_point);
}

struct ThemeRegistration {
    std::vector<ThemeInfo> themes;
    std::string active;
};

// "themes" first, then "active".
Result<ThemeRegistration> themes_args(const Invocation& inv) {
    auto themes = argument<std::vector<ThemeInfo>>(inv, "themes", decode_theme_list);
    if (!themes) {
        return themes.error();
    }
    auto active = argument<std::string>(inv, "active", decode_text);
    if (!active) {
        return active.error();
    }
    return ThemeRegistration{std::move(*themes), std::move(*active)};
}

void get_snapshots(const CommandCall& call, NoArgs) {
    const Invocation& inv = call.invocation;
    auto state = call.app->find_state();
    if (!state) {
        inv.reply.err(missing_state(inv.command, "AppState"));
        return;
    }
    // Serialising works on a copy, so the shared list may change meanwhile without affecting this
    // answer.
    const std::vector<UsageSnapshot> list = state->snapshots.latest.copy();
    if (auto text = serialize_snapshot_list(list)) {
        inv.reply.ok_json(*text);
    } else {
        inv.reply.err("Malformed answer");
    }
}

void show_widget_command(const CommandCall& call, NoArgs) {
    answer(call.invocation.reply, show_widget(*call.app));
}

void get_settings(const CommandCall& call, NoArgs) {
    const Invocation& inv = call.invocation;
    auto state = call.app->find_state();
    if (!state) {
        inv.reply.err(missing_state(inv.command, "AppState"));
        return;
    }
    inv.reply.ok_json(settings_answer(state->settings.copy()));
}

void get_widget_position_command(const CommandCall& call, NoArgs) {
    const Invocation& inv = call.invocation;
    auto store = call.app->find<Store>();
    if (!store) {
        inv.reply.err(missing_state(inv.command, "Store"));
        return;
    }
    auto position = get_widget_position(*store);
    if (position) {
        inv.reply.ok_json(to_json(*position).dump());
    } else {
        inv.reply.err(position.error().message);
    }
}

void save_widget_position_command(const CommandCall& call, PhysicalPosition position) {
    const Invocation& inv = call.invocation;
    auto store = call.app->find<Store>();
    if (!store) {
        inv.reply.err(missing_state(inv.command, "Store"));
        return;
    }
    answer(inv.reply, save_widget_position(*store, position));
}

void widget_pointer_state_command(const CommandCall& call, NoArgs) {
    const Invocation& inv = call.invocation;
    auto pointer = widget_pointer_state(*call.app);
    if (pointer) {
        inv.reply.ok_trusted_json(pointer_state_json(*pointer));
    } else {
        inv.reply.err(pointer.error().message);
    }
}

void drag_widget_command(const CommandCall& call, LogicalPosition grab) {
    // The task may outlive this call, so it takes its own copies of the app pointer, the drag
    // options and the reply; the references inside `call` would dangle.
    auto task = [app = call.app, grab, drag = call.options.drag, reply = call.invocation.reply] {
        if (auto ended = drag_widget(*app, grab, drag)) {
            answer(reply, *ended);
        }
        // Dropped: the reply channel, released unanswered, tells the page.
    };
    // A given spawn function decides where the task runs. Without one it gets a detached thread,
    // so the main thread is free during the drag and nothing joins it.
    if (call.options.spawn) {
        call.options.spawn(std::move(task));
    } else {
        std::thread(std::move(task)).detach();
    }
}

void refresh_now(const CommandCall& call, NoArgs) {
    const Invocation& inv = call.invocation;
    auto state = call.app->find_state();
    if (!state) {
        inv.reply.err(missing_state(inv.command, "AppState"));
        return;
    }
    // Only wakes the refresh tasks. The answer follows at once and means that a refresh was
    // requested, not that new readings exist.
    for (const auto& signal : state->refresh_signals) {
        signal.notify();
    }
    inv.reply.ok(nullptr);
}

void reset_widget_position_command(const CommandCall& call, NoArgs) {
    const Invocation& inv = call.invocation;
    AppHandle& app = *call.app;
    // Checked before the reset so that a missing store gets the usual missing-state text.
    if (!app.find<Store>()) {
        inv.reply.err(missing_state(inv.command, "Store"));
        return;
    }
    if (auto reset = reset_widget_position(app); !reset) {
        inv.reply.err(reset.error().message);
        return;
    }
    // Answered once the centred position is in effect, so the page never reads the old one.
    Shell* shell = shell_of(app);
    auto window = shell ? shell->window(kMainWindowLabel) : nullptr;
    // The reset itself has already succeeded; without a window there is no geometry to wait for.
    if (!window) {
        inv.reply.ok(nullptr);
        return;
    }
    Reply later = inv.reply;
    window->when_geometry_applied([later] { later.ok(nullptr); });
}

void register_themes_command(const CommandCall& call, ThemeRegistration registration) {
    const Invocation& inv = call.invocation;
    auto state = call.app->find_state();
    if (!state) {
        inv.reply.err(missing_state(inv.command, "AppState"));
        return;
    }
    answer(inv.reply, register_themes(*call.app, *state, registration.themes, registration.active));
}

void show_context_menu_command(const CommandCall& call, NoArgs) {
    const Invocation& inv = call.invocation;
    auto state = call.app->find_state();
    if (!state) {
        inv.reply.err(missing_state(inv.command, "AppState"));
        return;
    }
    Shell* shell = shell_of(*call.app);
    // Uses the window named in the invocation, not the fixed main label that the position reset
    // uses.
    auto window = shell ? shell->window(inv.window_label) : nullptr;
    if (!window) {
        inv.reply.err(kWidgetWindowNotFound);
        return;
    }
    if (!state->menu.menu) {
        inv.reply.ok(nullptr);  // no menu on this desktop: nothing to wait for
        return;
    }
    Reply later = inv.reply;
    // The page's answer waits for the menu's callback and carries its status, so a menu that fails
    // to show becomes an error.
    state->menu.menu->popup(*window, [later](Status shown) { answer(later, shown); });
}

// A row from an argument decoder and a handler: the arguments are decoded before the handler
// runs, and a decoding failure is the answer.
template <class Args, Result<Args> (*Decode)(const Invocation&),
          void (*Handle)(const CommandCall&, Args)>
void command(const CommandCall& call) {
    auto args = Decode(call.invocation);
    if (!args) {
        call.invocation.reply.err(args.error().message);
        return;
    }
    Handle(call, std::move(*args));
}

// widget_commands() hands out this array as it stands, so moving a row changes the declared order.
// Decoder and handler are template arguments: each row is a plain function pointer, and a decoder
// whose result does not match its handler's parameter does not compile.
constexpr WidgetCommand kWidgetCommands[] = {
    {"get_snapshots", &command<NoArgs, no_args, get_snapshots>},
    {"show_widget", &command<NoArgs, no_args, show_widget_command>},
    {"get_settings", &command<NoArgs, no_args, get_settings>},
    {"get_widget_position", &command<NoArgs, no_args, get_widget_position_command>},
    {"save_widget_position",
     &command<PhysicalPosition, position_arg, save_widget_position_command>},
    {"widget_pointer_state", &command<NoArgs, no_args, widget_pointer_state_command>},
    {"drag_widget", &command<LogicalPosition, grab_arg, drag_widget_command>},
    {"refresh_now", &command<NoArgs, no_args, refresh_now>},
    {"reset_widget_position", &command<NoArgs, no_args, reset_widget_position_command>},
    {"register_themes", &command<ThemeRegistration, themes_args, register_themes_command>},
    {"show_context_menu", &command<NoArgs, no_args, show_context_menu_command>},
};

}  // namespace

// The span refers to static storage and stays valid for the life of the program.
std::span<const WidgetCommand> widget_commands() {
    return kWidgetCommands;
}

// False means that the name is unknown and nothing has been answered. A known command returns true
// even when decoding or its handler fails, because that failure goes through the reply.
bool invoke_handler(const std::shared_ptr<AppHandle>& app, Invocation& inv,
                    const CommandOptions& options) {
    const WidgetCommand* row = find_widget_command(inv.command);
    if (row == nullptr) {
        return false;
    }
    // The CommandCall holds references and lasts only for this statement; a handler that works on
    // afterwards must copy what it needs.
    row->run(CommandCall{app, inv, options});
    return true;
}

// The returned function owns the app pointer and the options, since invoke_handler only borrows
// them on each call.
CommandDispatcher make_invoke_handler(std::shared_ptr<AppHandle> app, CommandOptions options) {
    return [app = std::move(app), options = std::move(options)](Invocation& invocation) {
        return invoke_handler(app, invocation, options);
    };
}

}  // namespace vantor
