#pragma once

#include "host/host_context.h"
#include "platform/hotkey.h"
#include "platform/tray.h"

namespace vantor {

// Hides window `main` when it is visible; otherwise (a failed query counts as hidden) shows it
// without focus and sends "reveal-widget" with null. No window: nothing. Errors are dropped.
// Main thread.
void toggle_widget(const HostContext& host);

// Toggles on a left-button click reported as released; every other tray event is ignored.
void on_tray_icon_event(const HostContext& host, const TrayEvent& event);

// Toggles when a registered shortcut is pressed; a release is ignored.
void on_hotkey(const HostContext& host, const Shortcut& shortcut, ShortcutState state);

}  // namespace vantor
