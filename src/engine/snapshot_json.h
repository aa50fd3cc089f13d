#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/snapshot.h"

namespace vantor {

// Field writers of the snapshot's JSON form (member order is fixed).
nlohmann::ordered_json serialize_meter_field(const std::optional<Meter>& meter);
nlohmann::ordered_json serialize_trend_field(const std::optional<Trend>& trend);
nlohmann::ordered_json serialize_extra_meters_field(const std::vector<ExtraMeter>& meters);
nlohmann::ordered_json serialize_spend_field(const std::optional<Spend>& spend);
nlohmann::ordered_json serialize_reset_credits_field(const std::optional<ResetCredits>& credits);
nlohmann::ordered_json snapshot_to_json(const UsageSnapshot& snapshot);

// A JSON time value ("...Z" string) or null.
nlohmann::ordered_json time_field(const std::optional<UtcTime>& t);
// A finite number, or null.
nlohmann::ordered_json number_field(double value);

// Appends the compact JSON object to `out`. False (and `out` unchanged) when the writer fails,
// e.g. on text that is not valid UTF-8.
bool serialize_snapshot(const UsageSnapshot& snapshot, std::string& out);
// The compact JSON array of snapshots in list order; nothing when the writer fails.
std::optional<std::string> serialize_snapshot_list(const std::vector<UsageSnapshot>& snapshots);

// Compact dump of any JSON value; nothing on invalid UTF-8.
std::optional<std::string> dump_compact(const nlohmann::ordered_json& value);

}  // namespace vantor
