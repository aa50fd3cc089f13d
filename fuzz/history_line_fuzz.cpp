// One history line on arbitrary bytes; an accepted sample must write and read back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto sample = vantor::parse_sample_line(line)) {
        const std::string text = vantor::serialize_sample(*sample);
        auto again = vantor::parse_sample_line(text);
        if (!again || !(*again == *sample)) {
            std::abort();
        }
    }
    return 0;
}
