// The Retry-After value on arbitrary header text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/providers/claude/provider.h"

// Aborts when the input parses to a negative number of seconds; rejected text and a result of zero
// both pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    if (auto seconds = vantor::parse_retry_after(value); seconds && *seconds < 0) {
        std::abort();
    }
    return 0;
}
