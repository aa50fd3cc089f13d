#include "host/setup.h"

#include "engine/connect.h"
#include "engine/snapshot.h"
#include "engine/refresh.h"
#include "engine/settings.h"
#include "engine/usage_readers.h"
#include "host/instance.h"
#include "host/placement.h"

namespace vantor {

Status setup_app(const std::shared_ptr<AppHandle>& app, const SetupContext& context) {
    // The accessory policy (no taskbar or pager entry) is part of the declared window.

    const auto& config_dir = app->services().config_dir;
    if (!config_dir) {
        return Error{"Could not resolve the application configuration directory"};
    }
    app->manage(std::make_shared<Store>(*config_dir / kPlacementFileName));

    Settings settings = load_startup_settings(settings_path(config_dir));

    const RefreshSignal claude;
    const RefreshSignal codex;
    app->manage(make_app_state(std::move(settings), claude, codex));

    start_check_saved_signin(app);

    if (has_reset_argument(context.arguments)) {
        request_position_reset(*app);
    }

    for (auto [provider, signal] : {std::pair{kClaude, claude}, std::pair{kCodex, codex}}) {
        if (auto reader = make_usage_reader(provider, app)) {
            start_refresh_task(std::move(reader), app, signal);
        }
    }
    return {};
}

}  // namespace vantor
