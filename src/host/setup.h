#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/app_state.h"
#include "engine/result.h"

namespace vantor {

// What setup is given besides the application handle.
struct SetupContext {
    // The process's arguments, the program path first, as bytes.
    std::vector<std::string> arguments;
};

// The setup step, once, on the main thread, before any command, menu event or hotkey press is
// delivered: the placement store, the settings (loaded, never written), the shared state, the
// saved-connection check, the "--reset-position" scan and the refresh tasks, Claude first. An
// error is fatal for the application.
Status setup_app(const std::shared_ptr<AppHandle>& app, const SetupContext& context);

}  // namespace vantor
