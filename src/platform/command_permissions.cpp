#include "platform/command_permissions.h"

#include "platform/page_origin.h"

namespace vantor {

bool CommandPermissions::is_program_command(std::string_view command) const {
    for (const auto& e : entries_) {
        if (e.command == command) {
            return e.program;
        }
    }
    return false;
}

bool CommandPermissions::allows(std::string_view window_label, std::string_view origin,
                                std::string_view command) const {
    for (const auto& e : entries_) {
        if (e.command != command) {
            continue;
        }
        if (e.window_label != window_label) {
            return false;
        }
        return !e.local_only || origin == kPageOrigin;
    }
    return false;
}

}  // namespace vantor
