// The RFC 3339 reader on arbitrary text; a parsed time must format and read back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto t = vantor::parse_rfc3339(text)) {
        const std::string formatted = vantor::format_rfc3339(*t);
        if (vantor::parse_rfc3339(formatted) != t) {
            std::abort();
        }
    }
    return 0;
}
