/*
 * Builds the JSON form of usage snapshots and writes it as compact text. snapshot_to_json
 * assembles an ordered tree from one helper for each nested part, and dump_compact walks that tree
 * recursively. Absent values are written as null rather than left out, so the set of keys stays
 * the same from one snapshot to the next. Text that is not valid UTF-8 makes the writer throw, and
 * dump_compact turns this into an empty result that the serialize functions pass on.
 */
#include "engine/snapshot_json.h"

#include <cmath>

#include "base/json_number.h"

namespace vantor {

using nlohmann::ordered_json;

namespace {

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json optional_number(const std::optional<double>& value) {
    return value ? number_field(*value) : ordered_json(nullptr);
}

// Account::key is left out on purpose, as snapshot.h rules it out of the JSON. A member added to
// Account does not appear here by itself.
ordered_json account_field(const std::optional<Account>& account) {
    if (!account) {
        return nullptr;
    }
    ordered_json j = ordered_json::object();
    j["label"] = account->label;
    j["workspace"] = text_or_null(account->workspace);
    j["source"] = account->source;
    j["scope_verified"] = account->scope_verified;
    return j;
}

// Works for Meter and ExtraMeter alike because their members share these names. It adds to an
// object the caller has made, so keys set earlier, such as "label", come first.
template <class M>
void put_meter_members(ordered_json& j, const M& m) {
    j["pct"] = number_field(m.pct);
    j["resets_at"] = time_field(m.resets_at);
    j["active"] = m.active;
    j["window_minutes"] =
        m.window_minutes ? ordered_json(*m.window_minutes) : ordered_json(nullptr);
}

}  // namespace

ordered_json time_field(const std::optional<UtcTime>& t) {
    return t ? ordered_json(format_rfc3339(*t)) : ordered_json(nullptr);
}

// JSON has no form for NaN or infinity, so both become null. A NaN percentage kept by
// meter_from_percent ends up here.
ordered_json number_field(double value) {
    return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
}

ordered_json serialize_meter_field(const std::optional<Meter>& meter) {
    if (!meter) {
        return nullptr;
    }
    ordered_json j = ordered_json::object();
    put_meter_members(j, *meter);
    return j;
}

ordered_json serialize_trend_field(const std::optional<Trend>& trend) {
    if (!trend) {
        return nullptr;
    }
    ordered_json points = ordered_json::array();
    for (const auto& p : trend->points) {
        // Each point is a pair instead of an object: unix_ms 1000 with pct 42.5 becomes
        // [1000,42.5]. Readers depend on the position, time first.
        points.push_back(ordered_json::array({p.unix_ms, number_field(p.pct)}));
    }
    ordered_json j = ordered_json::object();
    j["points"] = std::move(points);
    j["window_start"] = format_rfc3339(trend->window_start);
    j["resets_at"] = format_rfc3339(trend->resets_at);
    j["rate_per_hour"] = optional_number(trend->rate_per_hour);
    j["observed_minutes"] = trend->observed_minutes;
    j["required_minutes"] = trend->required_minutes;
    j["sample_count"] = trend->sample_count;
    j["full_at"] = time_field(trend->full_at);
    j["pct_at_reset"] = optional_number(trend->pct_at_reset);
    return j;
}

// Without meters the result is [], not null, unlike the optional parts of a snapshot.
ordered_json serialize_extra_meters_field(const std::vector<ExtraMeter>& meters) {
    ordered_json arr = ordered_json::array();
    for (const auto& m : meters) {
        ordered_json j = ordered_json::object();
        j["label"] = m.label;
        put_meter_members(j, m);
        arr.push_back(std::move(j));
    }
    return arr;
}

ordered_json serialize_spend_field(const std::optional<Spend>& spend) {
    if (!spend) {
        return nullptr;
    }
    ordered_json j = ordered_json::object();
    j["used"] = number_field(spend->used);
    j["limit"] = number_field(spend->limit);
    j["currency"] = spend->currency;
    return j;
}

ordered_json serialize_reset_credits_field(const std::optional<ResetCredits>& credits) {
    if (!credits) {
        return nullptr;
    }
    ordered_json j = ordered_json::object();
    j["available_count"] = credits->available_count;
    // Null says that the provider did not list the credits, [] that it listed none. Merging the
    // two cases would lose that difference, and available_count is written in both.
    if (!credits->credits) {
        j["credits"] = nullptr;
    } else {
        ordered_json list = ordered_json::array();
        for (const auto& c : *credits->credits) {
            ordered_json item = ordered_json::object();
            item["title"] = text_or_null(c.title);
            item["expires_at"] = time_field(c.expires_at);
            item["expiry_known"] = c.expiry_known;
            list.push_back(std::move(item));
        }
        j["credits"] = std::move(list);
    }
    return j;
}

// The order of these assignments is the order of the keys in the output. For a snapshot fresh from
// empty_snapshot, the provider and status are filled, extra_meters is [] and the rest is null.
ordered_json snapshot_to_json(const UsageSnapshot& s) {
    ordered_json j = ordered_json::object();
    j["provider"] = s.provider;
    j["status"] = std::string(status_id(s.status));
    j["message"] = text_or_null(s.message);
    j["account"] = account_field(s.account);
    j["session"] = serialize_meter_field(s.session);
    j["weekly"] = serialize_meter_field(s.weekly);
    j["session_trend"] = serialize_trend_field(s.session_trend);
    j["weekly_trend"] = serialize_trend_field(s.weekly_trend);
    j["extra_meters"] = serialize_extra_meters_field(s.extra_meters);
    j["spend"] = serialize_spend_field(s.spend);
    j["reset_credits"] = serialize_reset_credits_field(s.reset_credits);
    j["plan"] = text_or_null(s.plan);
    j["fetched_at"] = time_field(s.fetched_at);
    return j;
}

namespace {

// Compact writer over the library's tree; only floats are written by hand, so they get the
// shortest round-trip digits. Strings that are not valid UTF-8 throw from the library's writer.
void write_compact(const ordered_json& value, std::string& out) {
    // Appends to out as it goes, so an exception deeper down leaves a partial text behind.
    // dump_compact therefore hands it a local string.
    switch (value.type()) {
        case ordered_json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                // Wrapping the key in a JSON string lets the library do the quoting and escaping,
                // with the same strict UTF-8 check as for values.
                out += ordered_json(it.key()).dump(-1, ' ', false,
                                                   ordered_json::error_handler_t::strict);
                out.push_back(':');
                write_compact(it.value(), out);
            }
            out.push_back('}');
            return;
        }
        case ordered_json::value_t::array: {
            out.push_back('[');
            for (size_t i = 0; i < value.size(); ++i) {
                if (i > 0) {
                    out.push_back(',');
                }
                write_compact(value[i], out);
            }
            out.push_back(']');
            return;
        }
        case ordered_json::value_t::number_float:
            append_json_double(value.get<double>(), out);
            return;
        // Strings, integers, booleans and null go to the library. The indent of -1 keeps its
        // output on one line without added spaces.
        default:
            out += value.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
            return;
    }
}

}  // namespace

std::optional<std::string> dump_compact(const ordered_json& value) {
    std::string out;
    try {
        // The tree is not changed, and the partial text is dropped when an exception arrives. Only
        // the JSON library's exceptions are caught; others, such as a failed allocation, pass
        // through.
        write_compact(value, out);
    } catch (const ordered_json::exception&) {
        return std::nullopt;
    }
    return out;
}

bool serialize_snapshot(const UsageSnapshot& snapshot, std::string& out) {
    // The text is finished before out is touched, so on false the caller's string is unchanged. On
    // success it is appended after what out already holds.
    auto text = dump_compact(snapshot_to_json(snapshot));
    if (!text) {
        return false;
    }
    out += *text;
    return true;
}

std::optional<std::string> serialize_snapshot_list(const std::vector<UsageSnapshot>& snapshots) {
    std::string out = "[";
    for (size_t i = 0; i < snapshots.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        if (!serialize_snapshot(snapshots[i], out)) {
            // One snapshot that cannot be written fails the whole list; skipping it would hide a
            // provider from the reader. An empty list never gets here and gives "[]".
            return std::nullopt;
        }
    }
    out.push_back(']');
    return out;
}

}  // namespace vantor
