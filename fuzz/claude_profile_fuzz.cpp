// A Claude profile body, picked apart as the provider does, into an account; the account must
// be publishable and carry a key exactly when it is scope verified.
#include <cstdint>
#include <cstdlib>

#include "engine/providers/claude/provider.h"
#include "engine/snapshot_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const vantor::Json kNull;
    const auto parsed =
        vantor::parse_json_limited(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) {
        return 0;
    }
    const vantor::Json& body = *parsed;
    auto member = [](const vantor::Json* value, const char* key) -> const vantor::Json& {
        const vantor::Json* m = vantor::json_member(value, key);
        return m ? *m : kNull;
    };
    const vantor::Json& account = member(&body, "account");
    vantor::UsageSnapshot snapshot = vantor::empty_snapshot("claude");
    snapshot.account =
        vantor::build_claude_account(member(&account, "uuid"), member(&account, "email"),
                                     member(&body, "organization"), "Claude Code login");
    if (snapshot.account->scope_verified != snapshot.account->key.has_value()) {
        std::abort();
    }
    std::string out;
    if (!vantor::serialize_snapshot(snapshot, out)) {
        std::abort();
    }
    return 0;
}
