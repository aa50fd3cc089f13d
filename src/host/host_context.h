#pragma once

#include <functional>
#include <memory>

#include "host/app_state.h"
#include "platform/autostart.h"
#include "platform/shell.h"

namespace vantor {

// What the menu, tray and hotkey handlers act on besides AppState. Setup builds it once; the
// handlers run on the main thread.
struct HostContext {
    std::shared_ptr<AppHandle> app;
    // Window `main` is looked up here at each use. Null: there is no window.
    Shell* shell = nullptr;
    // Null: switching "Start at login" fails (and the mark reverts).
    std::shared_ptr<LaunchAtLogin> autostart;
    // Centres and shows the widget, raises the reset flag and sends "reset-position".
    std::function<void()> request_position_reset;
    // Ends the application with exit code 0, saving nothing.
    std::function<void()> quit;
};

}  // namespace vantor
