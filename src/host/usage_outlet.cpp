#include "host/usage_outlet.h"

#include "platform/idle.h"
#include "platform/notifier.h"
#include "platform/publish_sink.h"

namespace vantor {

AppUsageOutlet::AppUsageOutlet(std::shared_ptr<AppHandle> app)
    : kept_(std::move(app)), app_(*kept_) {}

AppUsageOutlet::AppUsageOutlet(const AppHandle& app) : app_(app) {}

SnapshotList& AppUsageOutlet::snapshots() {
    return app_.state().snapshots;
}

void AppUsageOutlet::send_usage_event(std::string payload_json) {
    if (const auto& events = app_.services().events) {
        (void)events->emit(kUsageEvent, std::move(payload_json));
    }
}

bool AppUsageOutlet::has_tooltip() const {
    return app_.services().tray != nullptr;
}

void AppUsageOutlet::set_tooltip(std::string text) {
    if (const auto& tray = app_.services().tray) {
        (void)tray->set_tooltip(std::move(text));
    }
}

void AppUsageOutlet::notify(std::string title, std::string body) {
    if (const auto& notifier = app_.services().notifier) {
        (void)notifier->show(std::move(title), std::move(body));
    }
}

RefreshPorts refresh_ports(const std::shared_ptr<AppHandle>& app, std::string_view provider) {
    RefreshPorts ports;
    ports.outlet = std::make_shared<AppUsageOutlet>(app);
    ports.settings = [app] { return app->state().settings.copy(); };
    if (std::shared_ptr<IdleSource> idle = app->services().idle) {
        ports.idle_seconds = [idle] { return idle->seconds_since_last_input(); };
    }
    ports.data_dir = app->services().data_dir;
    if (provider == kClaude) {
        ports.claude = app->state().connect_state;
    }
    return ports;
}

void publish_snapshot(const AppHandle& app, const UsageSnapshot& snapshot) {
    AppUsageOutlet outlet(app);
    publish_snapshot(outlet, snapshot);
}

}  // namespace vantor
