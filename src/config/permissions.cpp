#include <vector>

#include "config/configuration.h"
#include "host/command_table.h"
#include "platform/bridge.h"

namespace vantor {

const CommandPermissions& command_permissions() {
    static const std::vector<CommandPermission> entries = [] {
        std::vector<CommandPermission> out;
        for (const WidgetCommand& command : widget_commands()) {
            out.push_back({command.name, "main", true, true});
        }
        for (const ShellOperation& operation : shell_operations()) {
            out.push_back({operation.name, "main", true, false});
        }
        return out;
    }();
    static const CommandPermissions permissions{entries};
    return permissions;
}

}  // namespace vantor
