/*
 * Searches the rows for an exact name; the returned pointer refers into the static table.
 */
#include "host/command_table.h"

namespace vantor {

const WidgetCommand* find_widget_command(std::string_view name) {
    for (const WidgetCommand& command : widget_commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace vantor
