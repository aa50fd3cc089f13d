// The history line reader on arbitrary text; an accepted line must write and read back to the
// same sample.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto sample = vantor::parse_sample_line(line)) {
        const auto again = vantor::parse_sample_line(vantor::serialize_sample(*sample));
        if (!again || !(*again == *sample)) {
            std::abort();
        }
    }
    return 0;
}
