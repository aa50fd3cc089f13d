#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/app_state.h"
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

// Puts a copy into the list (replacing that provider's entry, or inserting it in provider
// order), then, with the list released, sends the event "usage" with the snapshot and rewrites
// the tray tooltip from the list (under `tooltip_order`). Delivery failures are dropped.
void publish_snapshot(const AppHandle& app, const UsageSnapshot& snapshot);

}  // namespace vantor
