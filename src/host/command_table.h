#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/bridge.h"

namespace vantor {

class AppHandle;
struct CommandOptions;

// One call of a page command, as its row runs it. Main thread.
struct CommandCall {
    const std::shared_ptr<AppHandle>& app;
    Invocation& invocation;
    const CommandOptions& options;
};

// One of the page's commands: its name and the row that decodes its arguments, then runs its
// handler; a decoding failure answers the bridge's "Invalid argument …" text and no handler runs.
// The handler answers through the invocation's reply, now or later from any thread.
struct WidgetCommand {
    std::string_view name;
    void (*run)(const CommandCall& call);
};

// The eleven commands in their declared order (the permission list takes this order).
std::span<const WidgetCommand> widget_commands();

// The row of an exact command name; null for any other name.
const WidgetCommand* find_widget_command(std::string_view name);

}  // namespace vantor
