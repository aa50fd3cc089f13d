// A Claude usage body, read as the provider reads it, through the whole snapshot building:
// whatever comes out must be publishable, keep every meter within 0..100 and list at most 50
// reset credits, each counted once.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/providers/claude/usage.h"
#include "engine/snapshot_json.h"

namespace {

void check_pct(double pct) {
    if (!(pct >= 0 && pct <= 100)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto body =
        vantor::parse_json_limited(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!body) {
        return 0;
    }
    const auto now = *vantor::parse_rfc3339("2025-06-01T12:00:00Z");
    const auto snapshot = vantor::claude_usage_snapshot(*body, std::string("pro"), now);
    if (snapshot.ok() != body->is_object()) {
        std::abort();
    }
    if (!snapshot.ok()) {
        return 0;
    }
    const vantor::UsageSnapshot& s = snapshot.value();
    std::string out;
    if (!vantor::serialize_snapshot(s, out)) {
        std::abort();
    }
    for (const auto& m : {s.session, s.weekly}) {
        if (m) {
            check_pct(m->pct);
        }
    }
    for (const auto& m : s.extra_meters) {
        check_pct(m.pct);
    }
    if (s.spend &&
        (!std::isfinite(s.spend->used) || s.spend->used < 0 || s.spend->currency.size() != 3)) {
        std::abort();
    }
    if (s.reset_credits && (s.reset_credits->available_count > 50 || !s.reset_credits->credits ||
                            s.reset_credits->credits->size() != s.reset_credits->available_count)) {
        std::abort();
    }
    return 0;
}
