#pragma once

#include "platform/app_config.h"

namespace vantor {

// The application's configuration around a page-file table (the widget page, or a test page).
AppConfig make_app_config(const AssetTable& assets);

// The one declared window: the widget strip, hidden until the page shows it.
const WindowDefinition& main_window_definition();

// The content security policy of the page's HTML documents.
const SecurityPolicy& security_policy();

// The allow-list of window main, made from the host's command table and the shell's operations
// in their order: the program's commands, then the window operations and the event
// subscriptions, each for local pages only.
const CommandPermissions& command_permissions();

}  // namespace vantor
