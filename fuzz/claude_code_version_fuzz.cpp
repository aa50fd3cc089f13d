// The Claude Code version text on arbitrary output; a parsed version must be safe to put into
// a User-Agent header.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/http_client.h"
#include "engine/providers/claude/code_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto version = vantor::parse_claude_code_version(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (version && (version->empty() || !vantor::is_visible_ascii(*version))) {
        std::abort();
    }
    return 0;
}
