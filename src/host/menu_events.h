#pragma once

#include <string_view>

#include "host/app_state.h"
#include "host/host_context.h"

namespace vantor {

// Saves to settings.json when there is a path; every failure is dropped.
void save_settings_quietly(const AppHandle& app, const Settings& settings);

// Carries out the choice of a context-menu or tray-menu item. Main thread. Ids are matched byte
// for byte; an unknown id, or an unknown key after "providers:" or "wording:", does nothing.
// Settings branches set marks first, then change and save under the settings mutex, then send
// their event.
void on_menu_event(const HostContext& host, std::string_view id);

}  // namespace vantor
