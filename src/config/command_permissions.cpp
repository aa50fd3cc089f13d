/*
 * Flattens the three command lists into one table at compile time and answers permission queries
 * from it by linear search. A command without an entry is refused.
 */
#include "config/command_permissions.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "config/page_origin.h"

namespace vantor {

namespace {

constexpr size_t kEntryCount =
    std::size(kWidgetCommands) + std::size(kWindowOperations) + std::size(kEventOperations);

// kEntryCount is the sum of the same three list sizes, so the loops fill the array exactly; a new
// list must be added in both places.
constexpr std::array<CommandPermission, kEntryCount> make_entries() {
    std::array<CommandPermission, kEntryCount> out{};
    size_t i = 0;
    for (auto c : kWidgetCommands) {
        out[i++] = {c, "main", true};
    }
    for (auto c : kWindowOperations) {
        out[i++] = {c, "main", true};
    }
    for (auto c : kEventOperations) {
        out[i++] = {c, "main", true};
    }
    return out;
}

constexpr auto kEntries = make_entries();

}  // namespace

bool CommandPermissions::is_program_command(std::string_view command) const {
    return std::find(std::begin(kWidgetCommands), std::end(kWidgetCommands), command) !=
           std::end(kWidgetCommands);
}

bool CommandPermissions::allows(std::string_view window_label, std::string_view origin,
                                std::string_view command) const {
    for (const auto& e : entries_) {
        if (e.command != command) {
            continue;
        }
        // The first entry for a command decides, so a second entry granting it to another window
        // would never be reached.
        if (e.window_label != window_label) {
            return false;
        }
        return !e.local_only || origin == kPageOrigin;
    }
    return false;
}

const CommandPermissions& command_permissions() {
    static const CommandPermissions permissions{kEntries};
    return permissions;
}

}  // namespace vantor
