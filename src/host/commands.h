#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app_state.h"
#include "base/result.h"
#include "host/pointer.h"
#include "platform/bridge.h"
#include "platform/geometry.h"

namespace vantor {

class MenuService;

// The menu service `register_themes` builds the "Theme" submenu with, registered by setup. Not
// owned: the menu's handlers hold the application, so owning it here would make a cycle.
struct ThemeMenuService {
    std::weak_ptr<MenuService> menus;
};

// One theme as the page registers it.
struct ThemeInfo {
    std::string id;
    std::string name;
    bool operator==(const ThemeInfo&) const = default;
};

// Argument decoders. The error text is the decoding detail; the dispatcher adds the command and key.
// A Point is {"x", "y"} (other keys skipped) or [x, y]; the integer form takes only JSON
// integers within the 32-bit signed range, the floating form any number.
Result<PhysicalPosition> decode_integer_point(const nlohmann::json& value);
Result<LogicalPosition> decode_floating_point(const nlohmann::json& value);
// {"id", "name"} (other keys skipped) or [id, name].
Result<ThemeInfo> decode_theme_info(const nlohmann::json& value);
Result<std::vector<ThemeInfo>> decode_theme_list(const nlohmann::json& value);

// The live settings as the page reads them: the eight keys in declared order, compact.
std::string settings_answer(const Settings& settings);

struct CommandOptions {
    DragOptions drag{};
    // Starts a drag task; null: a detached thread of its own.
    std::function<void(std::function<void()>)> spawn;
};

// Serves the page's eleven commands on the main thread: exact names, arguments decoded before
// any body runs, one answer per call (`drag_widget` from its task when the drag ends,
// `show_context_menu` once the menu has closed). False, without answering, for any other name.
bool invoke_handler(const std::shared_ptr<AppHandle>& app, Invocation& invocation,
                    const CommandOptions& options = {});

// The dispatcher that setup installs in the shell.
CommandDispatcher make_invoke_handler(std::shared_ptr<AppHandle> app, CommandOptions options = {});

}  // namespace vantor
