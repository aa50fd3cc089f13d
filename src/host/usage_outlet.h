#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/publish.h"
#include "engine/refresh.h"
#include "host/app_state.h"

namespace vantor {

// The engine's outlet over the application: the state's snapshot list, the page events, the tray
// tooltip and the notifier of the application's services (each may be absent).
class AppUsageOutlet : public UsageOutlet {
  public:
    // Keeps the application.
    explicit AppUsageOutlet(std::shared_ptr<AppHandle> app);
    // Refers to the application, which outlives the outlet.
    explicit AppUsageOutlet(const AppHandle& app);

    SnapshotList& snapshots() override;
    void send_usage_event(std::string payload_json) override;
    bool has_tooltip() const override;
    void set_tooltip(std::string text) override;
    void notify(std::string title, std::string body) override;

  private:
    std::shared_ptr<AppHandle> kept_;
    const AppHandle& app_;
};

// The ports of one provider's refresh task over the application (its state must be registered):
// the outlet above, the live settings, the idle source, the data directory and, for "claude",
// the state's Claude connection.
RefreshPorts refresh_ports(const std::shared_ptr<AppHandle>& app, std::string_view provider);

// publish_snapshot through the application's outlet (the Claude connection's notices).
void publish_snapshot(const AppHandle& app, const UsageSnapshot& snapshot);

}  // namespace vantor
