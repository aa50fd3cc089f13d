// The strict credentials-file reader on arbitrary bytes.
#include <cstdint>
#include <string_view>

#include "engine/providers/claude_creds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)vantor::parse_cred_file(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
