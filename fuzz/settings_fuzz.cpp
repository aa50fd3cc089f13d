// The strict settings reader on arbitrary bytes; whatever it accepts must save and read back
// to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = vantor::parse_settings(text);
    if (settings) {
        auto saved = vantor::settings_to_text(*settings);
        if (saved) {
            auto again = vantor::parse_settings(*saved);
            if (!again || !(*again == *settings)) {
                std::abort();
            }
        }
    }
    return 0;
}
