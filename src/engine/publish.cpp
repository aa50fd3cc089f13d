#include "engine/publish.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/snapshot_json.h"

namespace vantor {

std::string format_percent_no_decimals(double pct) {
    if (std::isnan(pct)) {
        return "NaN";
    }
    if (std::isinf(pct)) {
        return pct > 0 ? "inf" : "-inf";
    }
    // The largest double prints as 309 digits, so a sign and the terminator still fit.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", pct);
    return buf;
}

std::string format_percent_half_up(double pct) {
    if (!std::isfinite(pct)) {
        return format_percent_no_decimals(pct);
    }
    // The sum rounds to nearest as the page's does, so 0.49999999999999994 gives 1 in both.
    const double whole = std::floor(pct + 0.5);
    char buf[400];
    if (std::fabs(whole) < 1e21) {
        std::snprintf(buf, sizeof buf, "%.0f", whole);
        return buf;
    }
    // Shortest round-trip digits in exponent form, as "1e+21" and "1.5e+22" in the page.
    const auto written = std::to_chars(buf, buf + sizeof buf, whole, std::chars_format::scientific);
    return std::string(buf, written.ptr);
}

std::string tooltip_meter_text(const std::optional<Meter>& meter) {
    if (!meter) {
        return "--";
    }
    if (!meter->active) {
        return "idle";
    }
    return format_percent_half_up(meter->pct) + "%";
}

std::string tooltip_text(const std::vector<UsageSnapshot>& snapshots) {
    std::string text = "Vantor";
    for (const auto& s : snapshots) {
        text += "\n";
        text += s.provider;
        text += " \u00b7 short ";
        text += tooltip_meter_text(s.session);
        text += " \u00b7 long ";
        text += tooltip_meter_text(s.weekly);
        if (s.message) {
            text += "\n";
            text += *s.message;
        }
    }
    return text;
}

void publish_snapshot(UsageOutlet& outlet, const UsageSnapshot& snapshot) {
    SnapshotList& snapshots = outlet.snapshots();
    {
        auto list = snapshots.latest.lock();
        auto same = std::find_if(list->begin(), list->end(), [&](const UsageSnapshot& s) {
            return s.provider == snapshot.provider;
        });
        if (same != list->end()) {
            *same = clone_snapshot(snapshot);
        } else {
            list->push_back(clone_snapshot(snapshot));
            std::stable_sort(list->begin(), list->end(),
                             [](const UsageSnapshot& a, const UsageSnapshot& b) {
                                 return a.provider < b.provider;
                             });
        }
    }

    std::string payload;
    if (serialize_snapshot(snapshot, payload)) {
        outlet.send_usage_event(std::move(payload));
    }
    if (outlet.has_tooltip()) {
        // Two tasks may publish at once: the text is taken from the list as it is when this
        // task's turn at the tray comes, so an older text never overwrites a newer one.
        std::lock_guard order(snapshots.tooltip_order);
        std::string tooltip = tooltip_text(*snapshots.latest.lock());
        outlet.set_tooltip(std::move(tooltip));
    }
}

}  // namespace vantor
