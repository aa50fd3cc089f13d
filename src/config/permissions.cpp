#include <array>
#include <iterator>

#include "config/configuration.h"

namespace vantor {

namespace {

constexpr size_t kEntryCount =
    std::size(kWidgetCommands) + std::size(kWindowOperations) + std::size(kEventOperations);

constexpr std::array<CommandPermission, kEntryCount> make_entries() {
    std::array<CommandPermission, kEntryCount> out{};
    size_t i = 0;
    for (auto c : kWidgetCommands) {
        out[i++] = {c, "main", true, true};
    }
    for (auto c : kWindowOperations) {
        out[i++] = {c, "main", true, false};
    }
    for (auto c : kEventOperations) {
        out[i++] = {c, "main", true, false};
    }
    return out;
}

constexpr auto kEntries = make_entries();

}  // namespace

const CommandPermissions& command_permissions() {
    static const CommandPermissions permissions{kEntries};
    return permissions;
}

}  // namespace vantor
