#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/history.h"
#include "engine/snapshot.h"

namespace vantor {

// What one refresh task remembers between readings: the current account's history and its
// last good reading. Owned by that task alone.
struct ProviderState {
    HistoryStore history;  // memory-only when there is no history file
    std::optional<UsageSnapshot> last_good;
    std::optional<std::filesystem::path> history_dir;  // absent: no history files
    std::optional<std::string> account_key;            // the account whose history is loaded
    std::string provider;
};

// A last good reading younger than this is republished after a transient failure.
inline constexpr int64_t kLastGoodMaxAgeSeconds = 600;

// The starting state: no account, no last good reading, an empty memory-only history.
ProviderState make_provider_state(std::string_view provider,
                                  std::optional<std::filesystem::path> history_dir);

// The history file of an account; nothing without a history directory or when the key is not
// the 64 lower-case hex digits of an account key.
std::optional<std::filesystem::path> history_path(const ProviderState& state,
                                                  std::string_view account_key);

// Follows the account's key: a different key (or none) drops the last good reading and loads
// that account's history.
void switch_history_account(ProviderState& state, const std::optional<Account>& account,
                            UtcTime now);

// The snapshot to publish after a failed reading. `account` is the account the provider
// identified during the attempt; `transient` whether the error kind is transient. Never stores
// a new last good reading.
UsageSnapshot snapshot_for_failure(ProviderState& state, const std::optional<Account>& account,
                                   UsageStatus status, std::string message, bool transient,
                                   UtcTime now);

}  // namespace vantor
