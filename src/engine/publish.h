#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "engine/snapshot.h"

namespace vantor {

inline constexpr std::string_view kUsageEvent = "usage";

// A percentage with no decimal places (halves to even); "NaN", "inf" and "-inf" when not finite.
std::string format_percent_no_decimals(double pct);

// The whole percent the widget's pills show: halves up (42.5 gives "43", -0.5 gives "0"), the
// same double arithmetic as the page's floor(x + 0.5) and the same text as its number-to-string
// (exponent form from 1e21 on); "NaN", "inf" and "-inf" when not finite.
std::string format_percent_half_up(double pct);

// "--" without a meter, "idle" for an inactive one, else the whole percent as the pills show it.
std::string tooltip_meter_text(const std::optional<Meter>& meter);

// "Vantor", then one line per snapshot: "{provider} · short {} · long {}", followed on its own
// line by the message when there is one. No line break at the end.
std::string tooltip_text(const std::vector<UsageSnapshot>& snapshots);

// The latest snapshot per provider and the lock that orders tooltip writes. The host keeps one in
// its state; the refresh tasks write it through publish_snapshot.
struct SnapshotList {
    // One per provider, sorted by provider id; empty at start.
    Guarded<std::vector<UsageSnapshot>> latest;
    // Held by a publishing task from reading `latest` for the tooltip until the tooltip is set, so
    // the last tooltip set shows the latest list. Tasks only: the main thread never takes it.
    std::mutex tooltip_order;
};

// Where the engine's readings go; the host implements it over its state, the page events, the
// tray and the notifier. Any thread; nothing here waits for the main thread; failures are dropped.
class UsageOutlet {
  public:
    virtual ~UsageOutlet() = default;
    // The snapshot list.
    virtual SnapshotList& snapshots() = 0;
    // The event "usage" with one snapshot as JSON text.
    virtual void send_usage_event(std::string payload_json) = 0;
    // Whether there is a tray icon whose tooltip the list is written to.
    virtual bool has_tooltip() const = 0;
    virtual void set_tooltip(std::string text) = 0;
    // One limit notification.
    virtual void notify(std::string title, std::string body) = 0;
};

// Puts a copy into the list (replacing that provider's entry, or inserting it in provider
// order), then, with the list released, sends the event "usage" with the snapshot and rewrites
// the tray tooltip from the list (under `tooltip_order`). Delivery failures are dropped.
void publish_snapshot(UsageOutlet& outlet, const UsageSnapshot& snapshot);

}  // namespace vantor
