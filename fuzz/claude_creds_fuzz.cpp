// The strict credentials-file reader on arbitrary bytes; whatever it accepts must read back to
// the same credential when written again in the object form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/providers/claude/credentials.h"
#include "engine/providers/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto credential = vantor::parse_cred_file(text);
    if (!credential) {
        return 0;
    }
    vantor::Json block = {{"accessToken", credential->access_token},
                          {"expiresAt", credential->expires_at}};
    if (credential->subscription_type) {
        block["subscriptionType"] = *credential->subscription_type;
    }
    auto again = vantor::parse_cred_file(vantor::Json{{"claudeAiOauth", block}}.dump());
    if (!again || !(*again == *credential)) {
        std::abort();
    }
    return 0;
}
