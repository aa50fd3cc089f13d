// A Claude usage body, read as the provider reads it, through the whole snapshot building;
// whatever comes out must be publishable.
#include <cstdint>
#include <cstdlib>

#include "engine/providers/claude_usage.h"
#include "engine/snapshot_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vantor::Json body = vantor::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) {
        return 0;
    }
    const auto now = *vantor::parse_rfc3339("2025-06-01T12:00:00Z");
    const vantor::UsageSnapshot snapshot = vantor::parse_claude_usage(body, std::string("pro"), now);
    std::string out;
    if (!vantor::serialize_snapshot(snapshot, out)) {
        std::abort();
    }
    return 0;
}
